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
  } catch (const Exception& e) {
    fuzzsupport::CheckRefusal(e);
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
  // The reader's notes (an older version's stream) go to a message box.
  fuzzsupport::QuietMessages quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TLogData survey;
  if (!Load(survey, bytes)) return 0;
  fuzzsupport::WalkSurvey(survey);
  survey.Columns().RemoveVirtuals();
  survey.Columns().AddVirtuals();
  fuzzsupport::WalkSurvey(survey);
  survey.Columns().RemoveVirtuals();

  // What the writer makes of what the reader accepted reads back to the same
  // survey, so writing that again gives the same bytes. The writer may refuse
  // a survey (no rows, a day too large) with its error.
  std::string first;
  try {
    first = Save(survey);
  } catch (const Exception& e) {
    fuzzsupport::CheckRefusal(e);
    return 0;
  }
  TLogData again;
  if (!Load(again, first)) fuzzsupport::Fail("a written stream does not read back");
  if (Save(again) != first) fuzzsupport::Fail("a stream read back writes different bytes");
  return 0;
}
