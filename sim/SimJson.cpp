/*
 * Builds JSON text by appending to one string, with a stack of flags that decides where commas go.
 * Each value or opening bracket passes through Key first, and each Begin call needs its matching
 * End call, which pops the level.
 */
#include "SimJson.h"

#include <cmath>
#include <cstdio>

namespace sim {

std::string JsonEscape(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and do not fall into the control
  // character branch.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Writes the comma owed to the previous sibling, so two Int calls in an object give {"a":1,"b":2}.
// Array elements pass a null key; the outermost value has no level and gets no comma.
void TJsonWriter::Key(const char* key) {
  if (!FFirst.empty()) {
    if (!FFirst.back()) FOut += ',';
    FFirst.back() = false;
  }
  if (key) {
    FOut += JsonEscape(key);
    FOut += ':';
  }
}

TJsonWriter& TJsonWriter::BeginObject(const char* key) {
  Key(key);
  FOut += '{';
  FFirst.push_back(true);
  return *this;
}
TJsonWriter& TJsonWriter::EndObject() {
  FOut += '}';
  FFirst.pop_back();
  return *this;
}
TJsonWriter& TJsonWriter::BeginArray(const char* key) {
  Key(key);
  FOut += '[';
  FFirst.push_back(true);
  return *this;
}
TJsonWriter& TJsonWriter::EndArray() {
  FOut += ']';
  FFirst.pop_back();
  return *this;
}
TJsonWriter& TJsonWriter::Int(const char* key, int64_t v) {
  Key(key);
  FOut += std::to_string(v);
  return *this;
}
TJsonWriter& TJsonWriter::Uint(const char* key, uint64_t v) {
  Key(key);
  FOut += std::to_string(v);
  return *this;
}
TJsonWriter& TJsonWriter::Float(const char* key, float v) {
  Key(key);
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) {
    FOut += "null";
    return *this;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  FOut += buf;
  return *this;
}
TJsonWriter& TJsonWriter::Double(const char* key, double v) {
  Key(key);
  if (!std::isfinite(v)) {
    FOut += "null";
    return *this;
  }
  char buf[32];
  // 17 significant digits identify any double: 0.1 is written as 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  FOut += buf;
  return *this;
}
TJsonWriter& TJsonWriter::Bool(const char* key, bool v) {
  Key(key);
  FOut += v ? "true" : "false";
  return *this;
}
TJsonWriter& TJsonWriter::String(const char* key, const std::string& utf8) {
  Key(key);
  FOut += JsonEscape(utf8);
  return *this;
}

}  // namespace sim
