// The character sets texts come in: the GBK of code page 936 (qqwry.dat,
// 17monipdb.dat as read, GBK tables) and UTF-8 (every other format).
#pragma once

namespace ipconv {

enum class TextEncoding { kGbk, kUtf8 };

}  // namespace ipconv
