#include "platform/logging/log.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

using namespace selvane::platform;
using selvane::testing::LogCapture;

TEST(Log, LinesLeadWithTheirStatusSignAndCarryNoSecret) {
  LogCapture log;
  logOk("Successfully loaded 3 servers");
  logWarn("Failed to persist API domain: Authorization: Bearer s3cr3t");
  logError("Error loading servers: {\"token\":\"s3cr3t\"}");
  logUncaught("Uncaught error: ?token=s3cr3t");
  logLine("💾 Server saved: Tokyo 1");

  ASSERT_EQ(log.lines().size(), 5u);
  EXPECT_EQ(log.lines()[0], "✅ Successfully loaded 3 servers");
  EXPECT_EQ(log.lines()[1], "⚠️ Failed to persist API domain: Authorization: Bearer ***");
  EXPECT_EQ(log.lines()[2], "❌ Error loading servers: {\"token\":\"***\"}");
  EXPECT_EQ(log.lines()[3], "🔴 Uncaught error: ?token=***");
  EXPECT_EQ(log.lines()[4], "💾 Server saved: Tokyo 1");
}
