// ipconv-check diff: the ranges of addresses whose locations differ between
// two databases, in one walk over both.
#include "address/address.h"
#include "ipconv_check/check_command.h"

namespace ipconv {
namespace {

// A differing stretch of addresses and the locations both files give it.
struct Difference {
  Family family = Family::kIpv4;
  Uint128 start = 0;
  Uint128 end = 0;
  bool in_a = false;
  bool in_b = false;
  LocatedRange a;
  LocatedRange b;
};

// Whether `step` differs in the same way as `pending`, right behind it.
bool continues(const Difference& pending, const WalkStep& step) {
  return pending.family == step.family && pending.end + 1 == step.start &&
         pending.in_a == (step.a != nullptr) && pending.in_b == (step.b != nullptr) &&
         (step.a == nullptr || same_location(pending.a, *step.a)) &&
         (step.b == nullptr || same_location(pending.b, *step.b));
}

}  // namespace

int check_diff(const std::string& a_path, const std::string& b_path, bool summary_only) {
  DatabaseFile a;
  DatabaseFile b;
  if (!check_open(a_path, &a) || !check_open(b_path, &b)) return kExitUnusable;
  // Tables are compared as ipconv-build reads them: laid out, gaps empty.
  std::string error;
  if (!database_file_lay_out(&a, &error) || !database_file_lay_out(&b, &error)) {
    return check_fail(error);
  }
  // Files in different character sets are compared, and shown, in UTF-8.
  TextEncoding encoding = a.encoding;
  if (a.encoding != b.encoding) {
    a.texts_as_utf8 = b.texts_as_utf8 = true;
    encoding = TextEncoding::kUtf8;
  }
  const auto shown = [encoding](bool present, const LocatedRange& range) {
    return present ? shown_location(range.country, range.area, encoding) : "(no range)";
  };
  if (!summary_only) check_print("--- " + a_path + "\n+++ " + b_path + "\n");

  // The keys of the texts last compared and what they gave: ranges of one
  // key on either side are compared once, however many steps they span.
  struct {
    std::uint32_t a = kUnknownTexts;
    std::uint32_t b = kUnknownTexts;
    bool same = false;
  } compared;
  const auto same_in_both = [&compared](const LocatedRange& a, const LocatedRange& b) {
    if (a.text_key == kUnknownTexts || b.text_key == kUnknownTexts) return same_location(a, b);
    if (a.text_key != compared.a || b.text_key != compared.b) {
      compared = {a.text_key, b.text_key, same_location(a, b)};
    }
    return compared.same;
  };
  Difference pending;
  bool have_pending = false;
  // Per family: differing ranges and their addresses.
  std::uint64_t ranges[2] = {0, 0};
  Uint128 addresses[2] = {0, 0};
  bool every_address[2] = {false, false};  // the count is all of the family's addresses
  const auto flush = [&] {
    if (!have_pending) return;
    if (!summary_only) {
      check_print(range_text(pending.family, pending.start, pending.end) + "\n  - " +
                  shown(pending.in_a, pending.a) + "\n  + " + shown(pending.in_b, pending.b) +
                  "\n");
    }
    const int f = pending.family == Family::kIpv6;
    ++ranges[f];
    // Differing addresses are at most all 2^128 of IPv6, which alone does
    // not fit: the count then wraps to 0, once.
    const Uint128 before = addresses[f];
    addresses[f] += pending.end - pending.start + 1;
    every_address[f] = every_address[f] || addresses[f] <= before;
    have_pending = false;
  };
  const WalkResult walked = database_walk(
      &a, &b,
      [&](WalkStep step) {
        // A range without a location is no range: a file without any IPv6
        // and one whose IPv6 is empty say the same of those addresses.
        if (step.a != nullptr && step.a->country.empty() && step.a->area.empty()) step.a = nullptr;
        if (step.b != nullptr && step.b->country.empty() && step.b->area.empty()) step.b = nullptr;
        if (step.a == nullptr && step.b == nullptr) {
          flush();
        } else if (step.a != nullptr && step.b != nullptr && same_in_both(*step.a, *step.b)) {
          flush();
        } else if (have_pending && continues(pending, step)) {
          pending.end = step.end;  // the same difference goes on
        } else {
          flush();
          pending.family = step.family;
          pending.start = step.start;
          pending.end = step.end;
          pending.in_a = step.a != nullptr;
          pending.in_b = step.b != nullptr;
          if (step.a != nullptr) pending.a = *step.a;
          if (step.b != nullptr) pending.b = *step.b;
          have_pending = true;
        }
        return true;
      },
      &error);
  if (walked == WalkResult::kDamaged) return check_fail(error);
  flush();
  if (ranges[0] == 0 && ranges[1] == 0) {
    check_print("no difference: every address has the same location in both\n");
    return kExitSuccess;
  }
  if (ranges[1] == 0) {
    check_print(counted(ranges[0], "range differs", "ranges differ") + ", " +
                counted(static_cast<std::uint64_t>(addresses[0]), "address", "addresses") +
                " in all\n");
    return kExitDifferent;
  }
  // Both families' figures, each on its own line.
  const char* names[2] = {"IPv4", "IPv6"};
  for (int f = 0; f < 2; ++f) {
    const std::string count =
        f == 1 && every_address[f]
            ? "340282366920938463463374607431768211456 addresses"  // 2^128
            : decimal_text(addresses[f]) + (addresses[f] == 1 ? " address" : " addresses");
    check_print(std::string(names[f]) + ": " +
                counted(ranges[f], "range differs", "ranges differ") + ", " + count + " in all\n");
  }
  return kExitDifferent;
}

}  // namespace ipconv
