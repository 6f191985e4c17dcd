// A minimal JSON writer for the truth file: objects, arrays, numbers that
// read back exactly, and strings escaped for JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class TJsonWriter {
 public:
  TJsonWriter& BeginObject(const char* key = nullptr);
  TJsonWriter& EndObject();
  TJsonWriter& BeginArray(const char* key = nullptr);
  TJsonWriter& EndArray();
  TJsonWriter& Int(const char* key, int64_t value);
  TJsonWriter& Uint(const char* key, uint64_t value);
  TJsonWriter& Float(const char* key, float value);  // 9 significant digits: exact as float
  TJsonWriter& Double(const char* key, double value);
  TJsonWriter& Bool(const char* key, bool value);
  TJsonWriter& String(const char* key, const std::string& utf8);
  const std::string& Text() const { return FOut; }

 private:
  void Key(const char* key);
  std::string FOut;
  std::vector<bool> FFirst;  // per open level: nothing written yet
};

std::string JsonEscape(const std::string& utf8);

}  // namespace sim
