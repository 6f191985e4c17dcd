// The configuration of a Zarn 3000/5000 logger as the logger object decodes
// it from the logger's setup, and the list item that holds one downloaded
// record until a download is assembled into logged data.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "DelphiRtl.h"
#include "ZarnUtils.h"

// ---------------------------------------------------------------------------
// Channel sets

// Totals and general channels, in this order (the set's bit n is value n).
enum TZ5000GenVals : uint8_t {
  gvkW,
  gvkVAr,
  gvkVArLag,
  gvkVA,
  gvPF,  // derived: present exactly when gvkW and gvkVA both are
  gvVolts,
  gvFrequency,
  gvEnablePulseInputs,
};

// Per-phase channels (one current clamp per phase).
enum TZ5000CtVals : uint8_t { cvkW, cvkVAr, cvkVArLag, cvAmps };

enum TZ5000PhaseType : uint8_t { ptAutomatic, ptPhasor };
enum TZ5000SupplyType : uint8_t { stSinglePhase, stThreePhase };

// A set of up to eight enumeration values held in one byte.
template <class E>
class TByteSet {
 public:
  constexpr TByteSet() = default;
  constexpr TByteSet(std::initializer_list<E> values) {
    for (E v : values)
      FBits = static_cast<uint8_t>(FBits | Bit(v));
  }
  static constexpr TByteSet FromBits(uint8_t bits) {
    TByteSet s;
    s.FBits = bits;
    return s;
  }
  constexpr bool Has(E v) const { return (FBits & Bit(v)) != 0; }
  void Include(E v) { FBits = static_cast<uint8_t>(FBits | Bit(v)); }
  void Exclude(E v) { FBits = static_cast<uint8_t>(FBits & ~Bit(v)); }
  void Clear() { FBits = 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool operator==(const TByteSet& o) const { return FBits == o.FBits; }
  constexpr bool operator!=(const TByteSet& o) const { return FBits != o.FBits; }

 private:
  static constexpr uint8_t Bit(E v) { return static_cast<uint8_t>(1u << static_cast<unsigned>(v)); }
  uint8_t FBits = 0;
};

using TZ5000GenSet = TByteSet<TZ5000GenVals>;
using TZ5000CtSet = TByteSet<TZ5000CtVals>;
static_assert(sizeof(TZ5000GenSet) == 1 && sizeof(TZ5000CtSet) == 1, "one byte per set");

inline constexpr TZ5000GenSet kAllGeneralVals = TZ5000GenSet::FromBits(0xFF);
inline constexpr TZ5000CtSet kAllCtVals = TZ5000CtSet::FromBits(0x0F);

// ---------------------------------------------------------------------------
// Short texts: Windows-1252 bytes, never longer than N.

template <size_t N>
class TZarnShortString {
 public:
  TZarnShortString() = default;
  TZarnShortString(const std::string& bytes) : FText(bytes.substr(0, N)) {}  // NOLINT: implicit
  TZarnShortString(const char* bytes) : TZarnShortString(std::string(bytes)) {}
  const std::string& Str() const { return FText; }
  operator const std::string&() const { return FText; }  // NOLINT: implicit
  bool operator==(const TZarnShortString& o) const { return FText == o.FText; }
  bool operator!=(const TZarnShortString& o) const { return FText != o.FText; }
  static constexpr size_t MaxLength() { return N; }

 private:
  std::string FText;
};

using TZarnString80 = TZarnShortString<80>;
using TZarnString10 = TZarnShortString<10>;

// Status texts of logger kinds that report in words.
using TLoggerStatusEvent = std::function<void(TObject* sender, const std::string& desc)>;

// ---------------------------------------------------------------------------
// The logger configuration. The initializers are what a new logger object
// holds until the first decode.

struct TZ5000Config {
  TZarnString80 SetupName = "Setup Name";
  TZarnString80 SurveyName = "Survey Name";
  double AmpsScale = 1000.0;
  double P1Offset = 0;
  double P2Offset = 0;
  double P1Scale = 1.0;
  double P2Scale = 1.0;
  TZarnString10 P1Units = "Pulses";
  TZarnString10 P2Units = "Pulses";
  // Either a plain duration (a fraction of a day) or, as decoded, 1 Jan 1970
  // plus the period; DateTimeToLoggerTime gives the seconds for both.
  TDateTime PeriodLen = 1.0 / 48;
  TZ5000CtSet IncludeCtVals = kAllCtVals;
  TZ5000GenSet IncludeGeneralVals = kAllGeneralVals;
  TZ5000PhaseType PhaseType = ptAutomatic;
  TZ5000SupplyType SupplyType = stThreePhase;
  double VoltsScale = 1.0;
  bool WrapData = false;

  bool operator==(const TZ5000Config& o) const {
    return SetupName == o.SetupName && SurveyName == o.SurveyName && AmpsScale == o.AmpsScale &&
           P1Offset == o.P1Offset && P2Offset == o.P2Offset && P1Scale == o.P1Scale &&
           P2Scale == o.P2Scale && P1Units == o.P1Units && P2Units == o.P2Units &&
           PeriodLen == o.PeriodLen && IncludeCtVals == o.IncludeCtVals &&
           IncludeGeneralVals == o.IncludeGeneralVals && PhaseType == o.PhaseType &&
           SupplyType == o.SupplyType && VoltsScale == o.VoltsScale && WrapData == o.WrapData;
  }
  bool operator!=(const TZ5000Config& o) const { return !(*this == o); }
};

// ---------------------------------------------------------------------------
// One downloaded record, held as its own copy.

enum TZ5000ListRecordType : uint8_t { lrtReading, ltrTimeStamp };

class TZ5000ListItem : public TObject {
 public:
  TZ5000ListItem() = default;
  TZ5000ListItem(const TZ5000ListItem&) = delete;
  TZ5000ListItem& operator=(const TZ5000ListItem&) = delete;

  // Each keeps the first record given and ignores later ones.
  void StoreReading(const FULL_VAL_TYPE& item) {
    if (FPReading) return;
    FPReading = std::make_unique<FULL_VAL_TYPE>(item);
    FRecordType = lrtReading;
  }
  void StoreTimeStamp(const TIMESTAMP_TYPE& item) {
    if (FPTimeStamp) return;
    FPTimeStamp = std::make_unique<TIMESTAMP_TYPE>(item);
    FRecordType = ltrTimeStamp;
  }

  TZ5000ListRecordType RecordType() const { return FRecordType; }
  void SetRecordType(TZ5000ListRecordType value) { FRecordType = value; }
  // A copy of the stored record; a zero record when none of that kind is held.
  FULL_VAL_TYPE Reading() const { return FPReading ? *FPReading : FULL_VAL_TYPE{}; }
  TIMESTAMP_TYPE TimeStamp() const { return FPTimeStamp ? *FPTimeStamp : TIMESTAMP_TYPE{}; }
  bool HasReading() const { return FPReading != nullptr; }
  bool HasTimeStamp() const { return FPTimeStamp != nullptr; }

 private:
  TZ5000ListRecordType FRecordType = lrtReading;
  std::unique_ptr<FULL_VAL_TYPE> FPReading;
  std::unique_ptr<TIMESTAMP_TYPE> FPTimeStamp;
};
