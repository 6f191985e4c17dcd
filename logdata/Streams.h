// A minimal byte stream: the data file writers and readers work on it, and the
// save flow hands the same memory stream from writer to locker to reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "DelphiRtl.h"

// Reading past the end of a stream, or a write that does not fit.
class EReadError : public Exception {
 public:
  EReadError() : Exception("Stream read error") {}
  using Exception::Exception;
};

class TStream : public TObject {
 public:
  // Reads up to `count` bytes; returns how many were read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual void Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Position() const = 0;
  // Any position from 0 to Size(); other values are clamped into that range.
  virtual void SetPosition(int64_t pos) = 0;
  virtual int64_t Size() const = 0;

  int64_t Remaining() const { return Size() - Position(); }

  // Reads exactly `count` bytes or throws EReadError (position then unchanged).
  void ReadBuffer(void* buffer, int64_t count) {
    if (count < 0 || count > Remaining()) throw EReadError();
    if (Read(buffer, count) != count) throw EReadError();
  }
  void WriteBuffer(const void* buffer, int64_t count) { Write(buffer, count); }
  void WriteBytes(const std::string& bytes) {
    Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
};

// A stream over bytes held in memory (a std::string, which holds zero bytes).
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : FBytes(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const int64_t n = std::min(count, Remaining());
    if (n <= 0) return 0;
    std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }

  void Write(const void* buffer, int64_t count) override {
    if (count <= 0) return;
    const size_t pos = static_cast<size_t>(FPosition);
    const size_t n = static_cast<size_t>(count);
    if (pos + n > FBytes.size()) FBytes.resize(pos + n);
    std::memcpy(&FBytes[pos], buffer, n);
    FPosition += count;
  }

  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t pos) override { FPosition = std::clamp<int64_t>(pos, 0, Size()); }
  int64_t Size() const override { return static_cast<int64_t>(FBytes.size()); }

  // Cuts or extends (with zero bytes) the content; the position stays inside.
  void SetSize(int64_t size) {
    FBytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (FPosition > Size()) FPosition = Size();
  }
  void Clear() {
    FBytes.clear();
    FPosition = 0;
  }

  // The whole content, whatever the position.
  const std::string& Bytes() const { return FBytes; }
  // Replaces the content and moves to its start.
  void SetBytes(std::string bytes) {
    FBytes = std::move(bytes);
    FPosition = 0;
  }

 private:
  std::string FBytes;
  int64_t FPosition = 0;
};
