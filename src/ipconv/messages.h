// The console messages, stored as GBK (code page 936) bytes and written as
// they are. Each one's text is given above it.
#pragma once

namespace ipconv {

// "正在转换中\n"
inline constexpr char kMessageConverting[] = "\xD5\xFD\xD4\xDA\xD7\xAA\xBB\xBB\xD6\xD0\n";
// "转换完成\n"
inline constexpr char kMessageDone[] = "\xD7\xAA\xBB\xBB\xCD\xEA\xB3\xC9\n";
// "打开17monipdb.dat失败\n"
inline constexpr char kMessageOpenFailed[] =
    "\xB4\xF2\xBF\xAA"
    "17monipdb.dat\xCA\xA7\xB0\xDC\n";
// "写入qqwry.dat失败\n"
inline constexpr char kMessageWriteFailed[] =
    "\xD0\xB4\xC8\xEB"
    "qqwry.dat\xCA\xA7\xB0\xDC\n";
// "转换结果超出qqwry.dat格式的16MiB上限，未写入\n"
inline constexpr char kMessageTooLarge[] =
    "\xD7\xAA\xBB\xBB\xBD\xE1\xB9\xFB\xB3\xAC\xB3\xF6"
    "qqwry.dat\xB8\xF1\xCA\xBD\xB5\xC4"
    "16MiB\xC9\xCF\xCF\xDE\xA3\xAC\xCE\xB4\xD0\xB4\xC8\xEB\n";
// "内存不足，转换失败\n"
inline constexpr char kMessageOutOfMemory[] =
    "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3\xA3\xAC\xD7\xAA\xBB\xBB\xCA\xA7\xB0\xDC\n";

}  // namespace ipconv
