#include <string>

#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "LogClasses.h"
#include "Streams.h"

namespace {

// Loads `bytes`; false when the reader refused them with its error.
bool Load(TLogData& data, const std::string& bytes) {
  TMemoryStream in(bytes);
  try {
    data.LoadFromStream(in);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

std::string Save(TLogData& data) {
  TMemoryStream out;
  data.SaveToStream(out);
  return out.Bytes();
}

}  // namespace

int FuzzOrvexStream(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TLogData survey;
  if (!Load(survey, bytes)) return 0;
  fuzzsupport::WalkSurvey(survey);
  survey.Columns().RemoveVirtuals();
  survey.Columns().AddVirtuals();
  fuzzsupport::WalkSurvey(survey);
  survey.Columns().RemoveVirtuals();

  // What the reader accepted, the writer writes; and what the writer wrote
  // reads back to the same survey, so writing it again gives the same bytes.
  const std::string first = Save(survey);
  TLogData again;
  if (!Load(again, first)) fuzzsupport::Fail("a written stream does not read back");
  if (Save(again) != first) fuzzsupport::Fail("a stream read back writes different bytes");
  return 0;
}
