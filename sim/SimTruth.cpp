/*
 * Turns the state of a simulated logger into one JSON document and puts such a document on disk in
 * a single step. TruthJson takes the device by const reference and writes its sections in a fixed
 * order through one writer, so each section must be closed before the next begins. The setup flags
 * shown in the setup section also decide which quantities WriteReading gives each stored reading
 * further down. The caller hands the finished text to WriteFileAtomically, which knows nothing of
 * its content.
 */
#include "SimTruth.h"

#include <cstdio>

#include "SimJson.h"

namespace sim {

namespace {

// The size goes along with the pointer, so the length comes from the string and not from a search
// for a zero byte. The result is converted because the logger's text is in code page 1252 while
// JSON text is UTF-8.
std::string Text80(const std::string& chars) {
  return rtl::Cp1252ToUtf8(FixedCharsToString(chars.data(), chars.size()));
}

// Serves both the schedule now in force and the one carried by a SetSchedule event, so the two
// have the same field names and can be compared directly.
void WriteSchedule(TJsonWriter& w, const char* key, const SCHEDULE_TYPE& s) {
  w.BeginObject(key)
      .Uint("period", s.period)
      .Uint("sample_int", s.sample_int)
      .Uint("start_time", s.start_time)
      .EndObject();
}

// Adds fields to an object the caller has already opened. Apart from time_tag, a quantity appears
// only when its setup flag is 1, so a missing key means "not selected" and is different from a
// value of zero.
void WriteReading(TJsonWriter& w, const SETUP_TYPE& setup, const FULL_VAL_TYPE& r) {
  w.Uint("time_tag", r.time_tag);
  // Writes one quantity as an array of three, in phase order. The picker chooses the member to
  // write; the elements get a null key because array elements have no names.
  const auto phases = [&](const char* key, auto value) {
    w.BeginArray(key);
    for (int p = 0; p < 3; ++p)
      w.Float(nullptr, value(r.readings[p]));
    w.EndArray();
  };
  if (setup.total_watts == 1) w.Float("total_watts", r.total_watts);
  if (setup.total_iwatts == 1) w.Float("total_iwatts", r.total_iwatts);
  if (setup.total_lagging_iwatts == 1) w.Float("total_lagging_iwatts", r.total_lagging_iwatts);
  if (setup.total_VA == 1) w.Float("total_VA", r.total_VA);
  if (setup.ct_amps == 1) phases("ct_amps", [](const PHASE_READING_TYPE& p) { return p.amps; });
  if (setup.ct_watts == 1) phases("ct_watts", [](const PHASE_READING_TYPE& p) { return p.watts; });
  if (setup.ct_iwatts == 1)
    phases("ct_iwatts", [](const PHASE_READING_TYPE& p) { return p.iwatts; });
  if (setup.ct_lagging_iwatts == 1)
    phases("ct_lagging_iwatts", [](const PHASE_READING_TYPE& p) { return p.lagging_iwatts; });
  // Pulses are counts, so they are written as integers where the other quantities use Float.
  if (setup.pulses == 1) {
    const int32_t p0 = r.pulse[0], p1 = r.pulse[1];
    w.BeginArray("pulses").Int(nullptr, p0).Int(nullptr, p1).EndArray();
  }
  if (setup.volts == 1) w.Float("volts", r.volts);
  if (setup.frequency == 1) w.Float("frequency", r.freq);
}

}  // namespace

// nowUs feeds only the clock section; events carry the times stored with them.
std::string TruthJson(const TSimDevice& device, uint64_t nowUs) {
  const TSimLogger& L = device.Logger();
  TJsonWriter w;
  w.BeginObject();

  const GET_BOX_INFO_TYPE box = L.BoxInfo();
  w.BeginObject("box")
      .Uint("model_number", box.model_number)
      .Uint("serial_number", box.serial_number)
      .String("serial_text", SerialNumberText(box.serial_number))
      .Int("version_major", box.version_major)
      .Int("version_minor", box.version_minor)
      .String("version_name", rtl::Cp1252ToUtf8(FixedCharsToString(box.version_name)))
      .EndObject();

  const SETUP_TYPE& s = L.SetupType();
  // This chain ends without EndObject on purpose: the setup object stays open so that pulse_units
  // lands inside it. The two closing calls after the loop end first the array, then setup.
  w.BeginObject("setup")
      .Uint("measurement", s.measurement)
      .Uint("total_watts", s.total_watts)
      .Uint("total_iwatts", s.total_iwatts)
      .Uint("total_lagging_iwatts", s.total_lagging_iwatts)
      .Uint("total_VA", s.total_VA)
      .Uint("ct_amps", s.ct_amps)
      .Uint("ct_watts", s.ct_watts)
      .Uint("ct_iwatts", s.ct_iwatts)
      .Uint("ct_lagging_iwatts", s.ct_lagging_iwatts)
      .Uint("pulses", s.pulses)
      .Uint("volts", s.volts)
      .Uint("frequency", s.frequency)
      .Uint("wraparound", s.wraparound)
      .Uint("fixed_phase_setting", s.fixed_phase_setting)
      .Uint("guess_phase", s.guess_phase)
      .Uint("sounder_on", s.sounder_on)
      .String("setup_name", Text80(L.SetupName()))
      .String("survey_name", Text80(L.SurveyName()))
      .Double("ct_scale", L.CtScale())
      .Double("volts_scale", L.VoltsScale())
      .Uint("mains_phase", L.Phasing().mains_phase);
  const PULSE_UNITS_TYPE& pu = L.PulseUnits();
  w.BeginArray("pulse_units");
  for (int i = 0; i < 2; ++i) {
    const double scale = pu.scale[i], offset = pu.offset[i];
    w.BeginObject()
        .Double("scale", scale)
        .Double("offset", offset)
        .String("name", rtl::Cp1252ToUtf8(FixedCharsToString(pu.name[i], 10)))
        .EndObject();
  }
  w.EndArray().EndObject();

  WriteSchedule(w, "schedule", L.Schedule());

  const GET_STATUS_TYPE st = L.Status();
  w.BeginObject("status")
      .Int("data_count", st.data_count)
      .Int("bits_used", st.bits_used)
      .Int("memory_size", st.memory_size)
      .Uint("wrapped", st.wrapped)
      .Uint("time_started", st.time_started)
      .Uint("last_log_time", st.last_log_time)
      .Uint("logging", st.logging)
      .Uint("started", st.started)
      .EndObject();

  w.BeginObject("clock")
      .Uint("logger_time", L.LoggerTime(nowUs))
      .Double("run_seconds", static_cast<double>(nowUs) / 1e6)
      .EndObject();

  w.BeginArray("events");
  for (const TSimEvent& e : L.Events()) {
    w.BeginObject()
        .String("command", e.command)
        .Uint("logger_time", e.loggerTime)
        .Double("run_seconds", static_cast<double>(e.atUs) / 1e6);
    // Only these three commands add fields of their own; any other event has just its name and its
    // two times.
    if (e.command == "SetSchedule") WriteSchedule(w, "schedule", e.schedule);
    if (e.command == "SetTime") w.Uint("time", e.value).Bool("applied", e.applied);
    if (e.command == "StartNewLog") w.Uint("mode", e.value);
    w.EndObject();
  }
  w.EndArray();

  w.BeginArray("records");
  for (const TSimRecord& r : L.Records()) {
    w.BeginObject();
    // The type tells a reader which keys to expect: an interruption has off_time and on_time, but
    // no time_tag.
    if (r.isTimeStamp) {
      w.String("type", "timestamp")
          .Uint("off_time", r.stamp.off_time)
          .Uint("on_time", r.stamp.on_time);
    } else {
      w.String("type", "reading");
      WriteReading(w, s, r.reading);
    }
    w.EndObject();
  }
  w.EndArray();

  const TSimLineStats& ls = device.Stats();
  w.BeginObject("line")
      .Uint("connections", ls.connections)
      .Uint("frames_received", ls.framesReceived)
      .Uint("repeats_received", ls.repeatsReceived)
      .Uint("acks_received", ls.acksReceived)
      .Uint("bad_frames", ls.badFrames)
      .Uint("frames_sent", ls.framesSent)
      .Uint("retransmissions", ls.retransmissions)
      .Uint("frames_abandoned", ls.framesAbandoned)
      .Uint("acks_sent", ls.acksSent)
      .Uint("dropped", ls.dropped)
      .Uint("corrupted", ls.corrupted)
      .Uint("repeated", ls.repeated)
      .Uint("extra_bytes", ls.extraBytes)
      .Uint("noise", ls.noise)
      .Uint("records_sent", ls.recordsSent)
      .Uint("downloads", ls.downloads)
      .Bool("silent", device.Silent())
      .EndObject();

  w.EndObject();
  return w.Text() + "\n";
}

// The temporary file lies beside the target, so the rename stays within one file system, where it
// replaces an old file in one step. Writers to the same path share the temporary name and must not
// overlap.
bool WriteFileAtomically(const std::string& path, const std::string& contents) {
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  // Closed even after a short write, and its result is tested too, because buffered data may fail
  // to reach the disk only at this point.
  const bool closed = std::fclose(f) == 0;
  // The tests run left to right, so the rename is tried only on a complete file. On failure the
  // previous target keeps its content and the temporary file is removed.
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
