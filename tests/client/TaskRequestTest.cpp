// What each task takes from the host's request text, and what it refuses.
#include <gtest/gtest.h>

#include "client/tasks/ReplayTask.h"
#include "client/tasks/RtvTask.h"
#include "client/tasks/SearchDeviceTask.h"
#include "client/tasks/SearchFileTask.h"
#include "foundation/json/RapidJson.h"

namespace {

TEST(TaskRequestTest, LiveViewRequestValues) {
  // Each case lists the text and the values the parsed request must hold.
  struct Case {
    const char* text;
    int streamCode, channelIndex, hWnd, playMode;
    const char* channelId;
    const char* hostId;
  } cases[] = {
      {R"({"streamCode":1,"channelId":"C7","hostid":"D1","channelIndex":3,"hWnd":77,"playMode":1})", 1, 3, 77, 1, "C7",
       "D1"},
      {R"({"hWnd":"0x1A2B"})", 0, 0, 6699, 0, "", ""},
      {R"({"hWnd":"017"})", 0, 0, 15, 0, "", ""},  // base 0: a leading 0 is octal
      {R"({"hWnd":4294967295})", 0, 0, -1, 0, "", ""},
      {R"({"streamCode":"12abc","channelIndex":2.9,"playMode":true})", 12, 2, 0, 1, "", ""},
      {R"({"channelIndex":-2.9,"playMode":false,"hostid":12})", 0, -2, 0, 0, "", "12"},
      {R"({"channelId":true,"hostid":null,"streamCode":null})", 0, 0, 0, 0, "true", ""},
      {R"({"channelId":1.5,"other":[1,{"x":2}]})", 0, 0, 0, 0, "1.5", ""},
  };
  for (const auto& c : cases) {
    MX::CRtvTask task;
    ASSERT_TRUE(task.LoadJson(c.text)) << c.text;
    EXPECT_EQ(task.Request().streamCode, c.streamCode) << c.text;
    EXPECT_EQ(task.Request().channelIndex, c.channelIndex) << c.text;
    EXPECT_EQ(task.Request().hWnd, c.hWnd) << c.text;
    EXPECT_EQ(task.Request().playMode, c.playMode) << c.text;
    EXPECT_EQ(task.Request().channelId, c.channelId) << c.text;
    EXPECT_EQ(task.Request().hostId, c.hostId) << c.text;
    // taskId stays empty when the request has none.
    EXPECT_EQ(task.Request().taskId, "");
    // The whole request object is also kept, for later use by the task.
    EXPECT_TRUE(task.Request().hostRequest.Doc().IsObject());
  }
  // The optional "taskId" tells the host which view a message is about.
  MX::CRtvTask named;
  ASSERT_TRUE(named.LoadJson(R"({"taskId":"T4","hostid":"D1"})"));
  EXPECT_EQ(named.Request().taskId, "T4");
}

TEST(TaskRequestTest, LiveViewRefusals) {
  // Refused texts include non-objects and wrongly typed members. Out-of-range numbers are refused
  // too: 2147483648 is INT_MAX + 1, -2147483649 is INT_MIN − 1, and 4294967296 is one past the
  // largest hWnd accepted above.
  for (const char* text : {"", "nope", "[]", "5", "null", R"({"hWnd":[]})", R"({"channelId":{}})",
                           R"({"streamCode":2147483648})", R"({"channelIndex":-2147483649})",
                           R"({"hWnd":4294967296})", R"({"playMode":1e300})", R"({"taskId":[]})"}) {
    MX::CRtvTask task;
    EXPECT_FALSE(task.LoadJson(text)) << text;
  }
  // 100000 nested brackets must be refused as a failed load, not accepted.
  std::string deep(100000, '[');
  MX::CRtvTask task;
  EXPECT_FALSE(task.LoadJson(deep));
}

TEST(TaskRequestTest, PlaybackTakesTheFirstRecording) {
  MX::CReplayTask task;
  // hostRequest becomes the first element of "data". "0x10" is parsed as hex, giving 16.
  ASSERT_TRUE(task.LoadJson(
      R"({"taskId":"T9","channelId":"C","hostId":"H","channelIndex":4,"hWnd":"0x10","data":[{"f":"a"},{"f":"b"}]})"));
  EXPECT_EQ(task.Request().taskId, "T9");
  EXPECT_EQ(task.Request().hostId, "H");
  EXPECT_EQ(task.Request().channelIndex, 4);
  EXPECT_EQ(task.Request().hWnd, 16);
  EXPECT_EQ(HBX2::AsString(task.Request().hostRequest.Get("f")), "a");

  MX::CReplayTask empty;
  // An empty "data" array is accepted, and hostRequest is then null.
  ASSERT_TRUE(empty.LoadJson(R"({"taskId":"T","data":[]})"));
  EXPECT_TRUE(empty.Request().hostRequest.Doc().IsNull());

  // A "data" that is not an array, a missing "data", a non-string hostId and non-JSON text are
  // each refused.
  for (const char* text : {R"({"data":{"f":"a"}})", R"({"data":"x"})", R"({"taskId":"T"})", R"({"hostId":[],"data":[]})",
                           "not json"}) {
    MX::CReplayTask refused;
    EXPECT_FALSE(refused.LoadJson(text)) << text;
  }
}

TEST(TaskRequestTest, RecordSearchValues) {
  MX::CSearchFileTask task;
  ASSERT_TRUE(task.LoadJson(
      R"({"taskId":"T","hostId":"H","channelId":"C","channelIndex":"5","fileLocation":2,"startTime":"2026-01-01 00:00:00","endTime":"e"})"));
  EXPECT_EQ(task.Request().taskId, "T");
  EXPECT_EQ(task.Request().channelIndex, 5);
  EXPECT_EQ(task.Request().fileLocation, 2);
  EXPECT_EQ(task.Request().startTime, "2026-01-01 00:00:00");
  EXPECT_EQ(task.Request().endTime, "e");
  // The route's media port is still -1 straight after loading, before any request has set it.
  EXPECT_EQ(task.Route().streamSvrPort, -1);
  for (const char* text : {"x", R"({"endTime":[]})", R"({"channelIndex":{}})"}) {
    MX::CSearchFileTask refused;
    EXPECT_FALSE(refused.LoadJson(text)) << text;
  }
}

TEST(TaskRequestTest, DeviceSearchNeverRefuses) {
  MX::CSearchDeviceTask task;
  ASSERT_TRUE(task.LoadJson(R"({"data":[{"productId":"P1"},{"productId":"P2"}]})"));
  EXPECT_EQ(task.DeviceRequest().Get("data").size(), 2u);
  // Device search accepts every text, even empty, non-JSON or with a non-array "data".
  for (const char* text : {"", "not json", "[1]", R"({"data":7})"}) {
    MX::CSearchDeviceTask other;
    EXPECT_TRUE(other.LoadJson(text)) << text;
  }
  MX::CSearchDeviceTask broken;
  // Truncated JSON still loads, but "data" is then not an array.
  ASSERT_TRUE(broken.LoadJson("{"));
  EXPECT_FALSE(broken.DeviceRequest().Get("data").isArray());
}

}  // namespace
