// The formats ipconv reads and writes, in one list (format_list.cpp, a line
// a format), and what comes of it: how a file is told to be one of them,
// which format an output name or a -f name asks for, and the options of
// the command lines.
//
// Every format's probe looks at the file's head, its tail and its size and
// answers with a score of evidence; the best score wins. A tie is
// reported, not decided by the order of the list, and a format that only a
// weak test points to is opened on trial: if its reader refuses the file,
// the file is reported as not a database, with what the reader found.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format.h"

namespace ipconv {

// Every format, in the order the help lists them.
std::span<const Format* const> all_formats();

// The format that reads tables as they come (CSV and TSV), and the one an
// output name matches when no other's does.
const Format& table_format();
const Format& default_output_format();

struct ProbeResult {
  const Format* best = nullptr;  // null when no format claims the file
  const Format* tied = nullptr;  // another format with the same score
  int score = 0;
};

ProbeResult probe_formats(const ProbeInput& input);

// The format of that name ("qqwry.dat"), or null.
const Format* format_named(std::string_view name);
// The format -f NAME writes, or null.
const Format* format_of_switch(std::string_view name);
// The format an output name asks for, in any case: the one whose ending it
// has, else the default; standard output ("-") is CSV.
const Format& format_of_output_name(const std::string& output);
// The -f names, apart by ", ".
std::string switch_names();
// The names of the formats told by content, apart by ", ".
std::string probed_format_names();

// An option and the formats that take it.
struct ListedOption {
  const FormatOption* option;
  std::vector<const Format*> formats;
};
// Every read option, and every write option, once each, in list order.
std::vector<ListedOption> listed_read_options();
std::vector<ListedOption> listed_write_options();
// "xdb and region-text": the names of the formats, as a person reads them.
std::string format_names(const std::vector<const Format*>& formats, bool switch_names);

}  // namespace ipconv
