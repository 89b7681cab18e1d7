// nginx-geo: a `geo` block for nginx's http context, every range's blocks
// with its value, the addresses of no range getting the default:
//   geo $country_code {
//   	default "";
//   	1.0.1.0/24 CN;
//   }
// Blocks, not `ranges`: nginx takes no IPv6 ranges. A value that holds a
// space, a quote or one of ;{}#\$ is written in double quotes, with '"' and
// '\' escaped and tabs and line ends as \t, \r and \n, which nginx's
// parser reads back; a NUL byte cannot be written. The default is itself
// the whole space of both families, so a range over one family's whole
// space is written as its two halves, not as a second /0.
#include "lists/lists.h"

namespace ipconv {

namespace {

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F) return true;
    switch (c) {
      case '"':
      case '\'':
      case ';':
      case '{':
      case '}':
      case '#':
      case '\\':
      case '$':
        return true;
      default:
        break;
    }
  }
  return false;
}

bool append_value(std::string* out, std::string_view value, std::string* error) {
  if (value.find('\0') != std::string_view::npos) {
    *error = "nginx's geo cannot hold a value with a NUL byte";
    return false;
  }
  if (!needs_quotes(value)) {
    *out += value;
    return true;
  }
  out->push_back('"');
  for (const char c : value) {
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\n':
        *out += "\\n";
        break;
      default:
        out->push_back(c);
        break;
    }
  }
  out->push_back('"');
  return true;
}

}  // namespace

bool nginx_geo_list_check(ListOptions* options, std::string* error) {
  bool plain = !options->name.empty();
  for (const char c : options->name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') plain = false;
  }
  if (!plain) {
    *error = "nginx's variable name \"" + options->name +
             "\" may hold only ASCII letters, digits and '_'";
    return false;
  }
  std::string scratch;
  return append_value(&scratch, options->default_value, error);
}

bool nginx_geo_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                         ListSummary* summary, std::string* error) {
  // The values as written, each once.
  std::vector<std::string> written(input.values.size());
  for (std::size_t i = 0; i < input.values.size(); ++i) {
    if (!append_value(&written[i], input.values[i], error)) return false;
  }
  *out += "geo $" + options.name + " {\n\tdefault ";
  append_value(out, options.default_value, error);
  *out += ";\n";
  for (int f = 0; f < 2; ++f) {
    if (!list_family_chosen(options, f)) continue;
    const Family family = kListFamilies[f];
    for (const ValuedRange& range : input.valued[f]) {
      const std::string& value = written[range.value];
      summary->family[f].blocks +=
          list_each_block(family, range.first, range.last, true, [&](Uint128 start, int prefix) {
            out->push_back('\t');
            append_cidr(out, family, start, prefix);
            out->push_back(' ');
            *out += value;
            *out += ";\n";
          });
    }
  }
  *out += "}\n";
  return true;
}

}  // namespace ipconv
