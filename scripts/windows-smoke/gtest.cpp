// GoogleTest and GoogleMock, cross-built: one plain test and one mock expectation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct Clock {
  virtual ~Clock() = default;
  virtual long now() = 0;
};

struct MockClock : Clock {
  MOCK_METHOD(long, now, (), (override));
};

TEST(Smoke, Strings) { EXPECT_THAT(std::string("quillmoor"), ::testing::StartsWith("quill")); }

TEST(Smoke, Mock) {
  MockClock clock;
  EXPECT_CALL(clock, now()).WillOnce(::testing::Return(42));
  EXPECT_EQ(clock.now(), 42);
}

}  // namespace
