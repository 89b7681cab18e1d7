// The lists as formats ipconv-build writes (-f cidr, ipset, nft, nginx-geo,
// bird, routeros, xt_geoip): their options, checked before any input is
// read, and a writer that hands every range of the layered view, with all
// its fields, to a list maker (lists.h).
#include <string>
#include <vector>

#include "formats/format.h"
#include "lists/lists.h"
#include "lists/selection.h"
#include "text/text.h"

namespace ipconv {
namespace {

std::string check_term(const std::string& value) {
  SelectionTerm term;
  std::string error;
  return selection_term_parse(value, &term, &error) ? "" : error;
}

std::string check_field(const std::string& value) {
  Field field;
  if (field_of_name(value, &field)) return "";
  return "no location field is called \"" + value + "\"; the fields are: " + field_names_text();
}

constexpr FormatOption kSelectOption = {
    .name = "--select",
    .value_name = "FIELD=VALUE[,VALUE...]",
    .help =
        "keep the ranges whose location field (country_code, country, region, city, isp, "
        "asn, ...; those of two texts recovered from them) has one of the values, exactly; "
        "every --select must hold. A comma or backslash in a value is written with a "
        "backslash before it",
    .default_text = "every range with a location",
    .check = check_term,
    .repeatable = true,
};
constexpr FormatOption kExcludeOption = {
    .name = "--exclude",
    .value_name = "FIELD=VALUE[,VALUE...]",
    .help = "leave out the ranges whose location field has one of the values, as --select",
    .default_text = nullptr,
    .check = check_term,
    .repeatable = true,
};
constexpr FormatOption kNameOption = {
    .name = "--name",
    .value_name = "NAME",
    .help =
        "the set's, list's, protocol's or variable's name (ipset: NAME4 and NAME6; nft and "
        "bird: NAME_v4 and NAME_v6)",
    .default_text =
        "the selected values in lower case joined by '_', e.g. cn; all without "
        "--select; nginx-geo: the --value field's name",
    .check = nullptr,
};
constexpr FormatOption kValueOption = {
    .name = "--value",
    .value_name = "FIELD",
    .help = "the location field whose text each range gets; ranges without it get the default",
    .default_text = "country_code",
    .check = check_field,
};
constexpr FormatOption kDefaultOption = {
    .name = "--default",
    .value_name = "VALUE",
    .help = "the value of the addresses of no range",
    .default_text = "an empty text",
    .check = nullptr,
};
constexpr FormatOption kRouteViaOption = {
    .name = "--route-via",
    .value_name = "INTERFACE",
    .help = "the interface the routes go through",
    .default_text = "none: the routes are unreachable",
    .check = nullptr,
};

// Reads the options into a maker ready for the ranges; false, with
// `*error`, for options the format cannot write.
bool begin_list(ListFormat format, const WriteSettings& settings, ListMaker* maker,
                std::string* error) {
  const OptionValues& values = settings.values;
  ListOptions options;
  options.format = format;
  options.family = settings.families_asked;
  options.name = values.get("--name");
  if (values.has("--value")) {
    *error = check_field(values.get("--value"));
    if (!error->empty()) {
      *error = "--value: " + *error;
      return false;
    }
    field_of_name(values.get("--value"), &options.value_field);
  }
  options.default_value = values.get("--default");
  options.route_via = values.get("--route-via");
  Selection selection;
  const std::pair<const char*, std::vector<SelectionTerm>*> terms[] = {
      {"--select", &selection.select}, {"--exclude", &selection.exclude}};
  for (const auto& [name, list] : terms) {
    for (const std::string& text : values.every(name)) {
      SelectionTerm term;
      if (!selection_term_parse(text, &term, error)) {
        *error = std::string(name) + ": " + *error;
        return false;
      }
      list->push_back(std::move(term));
    }
  }
  const bool named = format != ListFormat::kCidr && format != ListFormat::kXtGeoip &&
                     format != ListFormat::kNginxGeo;
  if (named && options.name.empty() && selection_default_name(selection).empty()) {
    *error =
        "the selected values give the list no name (they are not ASCII letters and digits): "
        "name it with --name";
    return false;
  }
  return list_maker_begin(maker, options, std::move(selection), error);
}

// The options, and a folder that xt_geoip's would not replace, before any
// input is read.
template <ListFormat kFormat>
bool check(const WriteSettings& settings, std::string* error) {
  ListMaker maker;
  if (!begin_list(kFormat, settings, &maker, error)) return false;
  if (kFormat == ListFormat::kXtGeoip &&
      !xt_geoip_folder_replaceable(utf8_path(settings.output), error)) {
    *error = settings.output + ": " + *error;
    return false;
  }
  return true;
}

// Why nothing was chosen when the selection matched no range: the message
// naming the selected fields' most frequent values. The locations are
// counted by the view's number for each (ranges without one, tallied as
// they came, in `unnumbered`). Empty when some range matched the selection
// (it was not chosen for lacking what the format writes).
struct SeenLocations {
  std::vector<std::uint64_t> ranges;  // by the view's number of a location
  std::vector<const Location*> location;
  FieldTally unnumbered;
  bool unnumbered_matched = false;

  void add(const IpRecord& record, const LocationRange& range, const Selection& selection) {
    if (record.texts == kUnknownTexts || record.location == nullptr) {
      field_tally_add(&unnumbered, range.location);
      unnumbered_matched = unnumbered_matched || selection_matches(selection, range.location);
      return;
    }
    if (record.texts >= ranges.size()) {
      ranges.resize(std::size_t{record.texts} + 1, 0);
      location.resize(ranges.size(), nullptr);
    }
    ++ranges[record.texts];
    location[record.texts] = record.location;
  }

  std::string nothing_matched(const Selection& selection) {
    bool matched = unnumbered_matched;
    FieldTally tally = std::move(unnumbered);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (ranges[i] == 0) continue;
      matched = matched || selection_matches(selection, *location[i]);
      field_tally_add(&tally, *location[i], ranges[i]);
    }
    return matched ? "" : selection_nothing_message(selection, tally);
  }
};

template <ListFormat kFormat>
bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
           std::string* error) {
  ListMaker maker;
  if (!begin_list(kFormat, settings, &maker, error)) return false;
  list_maker_expect(&maker, ranges->count);
  SeenLocations seen;
  seen.unnumbered = field_tally_for(maker.selection);
  LocationRange range;
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    range.family = record_family(record);
    range.start = record_start(record);
    range.end = record_end(record);
    if (record.location != nullptr) {
      range.location = *record.location;
    } else {
      range.location = Location{};
      range.location[Field::kPlace] = record.country;
      range.location[Field::kArea] = record.area;
    }
    list_maker_add(&maker, range);
    seen.add(record, range, maker.selection);
  }
  if (list_maker_nothing_chosen(maker)) {
    *error = seen.nothing_matched(maker.selection);
    if (!error->empty()) return false;
  }
  ListSummary written;
  if (!list_maker_write(&maker, utf8_path(settings.output), &written, error)) return false;
  summary->ranges = written.chosen;
  summary->notes.push_back(list_summary_text(maker.options, written));
  return true;
}

constexpr const FormatOption* kChoiceOptions[] = {&kSelectOption, &kExcludeOption, nullptr};
constexpr const FormatOption* kNamedOptions[] = {&kSelectOption, &kExcludeOption, &kNameOption,
                                                 nullptr};
constexpr const FormatOption* kNginxGeoOptions[] = {&kSelectOption, &kExcludeOption, &kNameOption,
                                                    &kValueOption,  &kDefaultOption, nullptr};
constexpr const FormatOption* kBirdOptions[] = {&kSelectOption, &kExcludeOption, &kNameOption,
                                                &kRouteViaOption, nullptr};

// A list's description: written only, both families, every field of a
// location recovered (so that a source of two texts is chosen by
// country_code too), and none of them counted as one it cannot hold.
template <ListFormat kFormat>
constexpr Format list_format(const char* name, const char* switch_name, const char* summary,
                             const FormatOption* const* options) {
  return {
      .name = name,
      .switch_name = switch_name,
      .summary = summary,
      .endings = nullptr,
      .encoding = TextEncoding::kUtf8,
      .holds = {true, true},
      .one_family = false,
      .lines = false,
      .dated = false,
      .probe = nullptr,
      .not_read = nullptr,
      .open = nullptr,
      .open_stream = nullptr,
      .form = LocationForm::kFields,
      .holds_fields = kAllFields,
      .check = check<kFormat>,
      .write = write<kFormat>,
      .read_options = nullptr,
      .write_options = options,
      .info = nullptr,
      .name_of = nullptr,
      .read_detail = nullptr,
  };
}

}  // namespace

extern const Format kCidrListFormat = list_format<ListFormat::kCidr>(
    "CIDR list", "cidr",
    "the fewest CIDR blocks that cover the chosen ranges (--select, --exclude), one a line, "
    "IPv4 then IPv6",
    kChoiceOptions);
extern const Format kIpsetListFormat = list_format<ListFormat::kIpset>(
    "ipset list", "ipset",
    "a file for ipset restore: hash:net sets NAME4 and NAME6 of the chosen ranges' CIDR "
    "blocks, made if missing and emptied first",
    kNamedOptions);
extern const Format kNftListFormat = list_format<ListFormat::kNft>(
    "nft list", "nft",
    "nftables variables NAME_v4 and NAME_v6 holding the chosen ranges' CIDR blocks, for a "
    "ruleset to include",
    kNamedOptions);
extern const Format kNginxGeoListFormat = list_format<ListFormat::kNginxGeo>(
    "nginx geo list", "nginx-geo",
    "an nginx geo block of every range's CIDR blocks with the text of a location field "
    "(--value)",
    kNginxGeoOptions);
extern const Format kBirdListFormat = list_format<ListFormat::kBird>(
    "BIRD list", "bird",
    "BIRD 2 static protocols NAME_v4 and NAME_v6: a route per CIDR block of the chosen "
    "ranges, unreachable or through --route-via",
    kBirdOptions);
extern const Format kRouterOsListFormat = list_format<ListFormat::kRouterOs>(
    "RouterOS list", "routeros",
    "a RouterOS script that fills the firewall address list NAME (IPv4 and IPv6) with the "
    "chosen ranges' CIDR blocks",
    kNamedOptions);
extern const Format kXtGeoipListFormat = list_format<ListFormat::kXtGeoip>(
    "xt_geoip folder", "xt_geoip",
    "a folder of CC.iv4 and CC.iv6 files, as the xt_geoip match loads them: the chosen "
    "ranges by country code; the folder is replaced whole",
    kChoiceOptions);

}  // namespace ipconv
