// The memory stream that carries a survey from writer to locker to reader.
#include <gtest/gtest.h>

#include "Streams.h"

namespace {

TEST(TMemoryStream, ReadsAndWritesAtItsPosition) {
  TMemoryStream s;
  // The length is passed because the text holds a zero byte; built from the literal alone, the
  // string would end after "ab".
  s.WriteBytes(std::string("ab\0d", 4));
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Position(), 4);
  s.SetPosition(1);
  s.WriteBytes("XYZ");  // overwrites, then grows
  EXPECT_EQ(s.Bytes(), std::string("aXYZ"));
  s.SetPosition(-5);
  EXPECT_EQ(s.Position(), 0);
  s.SetPosition(99);
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(s.Remaining(), 0);

  s.SetPosition(2);
  char buf[8] = {};
  // Only two bytes are left after position 2, so Read returns 2 instead of failing, and at the end
  // it returns 0.
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "YZ");
  EXPECT_EQ(s.Read(buf, 8), 0);
}

TEST(TMemoryStream, AShortReadFailsAndLeavesThePosition) {
  TMemoryStream s(std::string(10, 'x'));
  char buf[16];
  s.SetPosition(7);
  // From 7 of 10 only three bytes remain. The refused read of 4 consumes none of them, so the
  // later read of 3 still succeeds.
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
  EXPECT_EQ(s.Position(), 7);
  EXPECT_THROW(s.ReadBuffer(buf, -1), EReadError);
  s.ReadBuffer(buf, 3);
  EXPECT_EQ(s.Position(), 10);
  try {
    s.ReadBuffer(buf, 1);
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

TEST(TMemoryStream, SizeAndContentCanBeReplaced) {
  TMemoryStream s("abcdef");
  s.SetPosition(6);
  // Shrinking below the position pulls it back to the new end.
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.Bytes(), "abc");
  s.SetSize(5);
  EXPECT_EQ(s.Bytes(), std::string("abc\0\0", 5));
  s.SetBytes("new");
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 3);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
}

}  // namespace
