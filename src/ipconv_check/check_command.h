// What the commands of ipconv-check share: exit statuses, output for a
// person (UTF-8, shown by the console rules), and texts shown so that each
// one's start and end can be seen.
#pragma once

#include <string>
#include <string_view>

#include "formats/database_file.h"
#include "text/shown_text.h"
#include "text/text.h"

namespace ipconv {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDifferent = 1;  // verify: a mismatch; diff: a difference
inline constexpr int kExitUnusable = 2;   // a file that cannot be used, a wrong command line

inline constexpr char kDefaultSource[] = "17monipdb.dat";
inline constexpr char kDefaultOutput[] = "qqwry.dat";

// UTF-8 text on standard output.
void check_print(std::string_view text);

// "ipconv-check: MESSAGE" on standard error; returns kExitUnusable.
int check_fail(const std::string& message);

// Which values of a MaxMind DB become the texts, for every file opened after.
void check_choose_texts(const ReadOptions& options);

// The choice of texts from the command line.
const ReadOptions& check_chosen_texts();

// Opens a database file; says why not on standard error and returns false.
bool check_open(const std::string& path, DatabaseFile* file);

int check_verify(const std::string& source_path, const std::string& output_path);
int check_lookup(const std::vector<std::string>& files, const std::vector<std::string>& addresses);
int check_dump(const std::string& path, bool tsv, FamilyChoice families);
int check_info(const std::vector<std::string>& paths);
int check_diff(const std::string& a_path, const std::string& b_path, bool summary_only);

}  // namespace ipconv
