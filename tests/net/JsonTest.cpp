// The JSON documents: the envelope's exact compact texts, its accessors on well-formed and
// hostile documents, the value coercions, and the jsoncpp reply document.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/json/Json.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/json/Response.h"

using HBX2::AsBool;
using HBX2::AsInt;
using HBX2::AsString;
using HBX2::CJson;
using HBX2::CProtocalJson;
using HBX2::CRapidJson;
using HBX2::QV::CResponse;

namespace {

// Serializes any of the document types through ToString into a fresh string, so each expectation
// compares the exact compact text.
std::string Text(const HBX2::IJson& doc) {
  std::string out;
  doc.ToString(out);
  return out;
}

}  // namespace

// A new envelope and one after Clear hold only version, kind and sessionId, with sessionId as the
// string "0"; Clear also drops api and the params object that SetCode created.
TEST(ProtocalJson, FreshAndClearedDocumentsHoldTheDefaults) {
  CProtocalJson doc;
  EXPECT_EQ(Text(doc), "{\"version\":0,\"kind\":0,\"sessionId\":\"0\"}");
  doc.SetApi("x");
  doc.SetCode(3);
  doc.Clear();
  EXPECT_EQ(Text(doc), "{\"version\":0,\"kind\":0,\"sessionId\":\"0\"}");
}

// Trace: deviceId comes first, so params follows the three defaults and api follows params; kind
// keeps its second place; the second deviceId write swaps "D7" for 9 in place; msg and code join
// params after data, and extra follows api.
TEST(ProtocalJson, KeysKeepTheOrderOfFirstAddition) {
  CProtocalJson doc;
  doc.SetData("deviceId", "D7");
  doc.SetApi("getDeviceById");
  doc.SetKind(2);
  doc.SetData(0, "channelIndex", 4);
  doc.SetData("deviceId", 9);  // replaces, whatever the old type
  doc.SetInt("extra", -1);
  doc.SetMsg("m");
  doc.SetCode(1);
  EXPECT_EQ(Text(doc),
            "{\"version\":0,\"kind\":2,\"sessionId\":\"0\",\"params\":{\"data\":[{\"deviceId\":9,"
            "\"channelIndex\":4}],\"msg\":\"m\",\"code\":1},\"api\":\"getDeviceById\",\"extra\":-1}");
}

// Writing index 2 into an empty data array pads indices 0 and 1 with empty objects, giving a count
// of 3; the negative index adds nothing.
TEST(ProtocalJson, SetDataGrowsWithEmptyObjects) {
  CProtocalJson doc;
  doc.SetData(2, "k", "v");
  doc.SetData(-1, "ignored", 1);
  EXPECT_EQ(doc.GetDataCount(), 3);
  EXPECT_EQ(Text(doc), "{\"version\":0,\"kind\":0,\"sessionId\":\"0\",\"params\":{\"data\":[{},{},{\"k\":\"v\"}]}}");
}

// Reads create nothing: an index past the array or a missing key gives null and leaves the text
// unchanged, and an absent msg reads as the empty string.
TEST(ProtocalJson, ReadsAMediaServerReply) {
  CProtocalJson doc;
  EXPECT_TRUE(doc.Parse("{\"params\":{\"code\":1,\"data\":[{\"videoSocket\":5}]}}"));
  EXPECT_EQ(doc.GetCode(), 1);
  EXPECT_EQ(doc.GetDataCount(), 1);
  EXPECT_EQ(AsInt(doc.GetData(0, "videoSocket")), 5);
  const std::string before = Text(doc);
  EXPECT_TRUE(doc.GetData(3, "x").IsNull());
  EXPECT_TRUE(doc.GetData(0, "missing").IsNull());
  EXPECT_EQ(Text(doc), before);
  EXPECT_EQ(doc.GetMsg(), "");
}

// Parse answers false yet keeps the parsed text, so Get still sees the top-level code;
// GetDataCount then creates params with an empty data array, and GetCode reads only params.code,
// giving -1.
TEST(ProtocalJson, GettersCreateParamsAndDataOnDemand) {
  CProtocalJson doc;
  EXPECT_FALSE(doc.Parse("{\"code\":0}"));
  EXPECT_EQ(AsInt(doc.Get("code")), 0);
  EXPECT_TRUE(doc.Get("msg").IsNull());
  EXPECT_EQ(Text(doc), "{\"code\":0}");  // Get creates nothing
  EXPECT_EQ(doc.GetDataCount(), 0);
  EXPECT_EQ(Text(doc), "{\"code\":0,\"params\":{\"data\":[]}}");
  EXPECT_EQ(doc.GetCode(), -1);
}

// Only a well-formed object whose params is an object holding a data array parses as true; other
// shapes, non-object roots, empty, truncated or trailing text all answer false.
TEST(ProtocalJson, ParseResultNeedsParamsWithData) {
  struct Case {
    const char* text;
    bool parsed;
  } cases[] = {
      {"{\"params\":{\"data\":[]}}", true},
      {"{\"params\":{\"code\":0}}", false},
      {"{\"params\":{\"data\":{}}}", false},
      {"{\"params\":[]}", false},
      {"[1,2]", false},
      {"", false},
      {"{\"a\":", false},
      {"{\"a\":1} trailing", false},
  };
  for (const Case& c : cases) {
    CProtocalJson doc;
    EXPECT_EQ(doc.Parse(c.text), c.parsed) << c.text;
  }
}

TEST(ProtocalJson, ParseUtf8AndToUtf8RoundTripAscii) {
  CProtocalJson doc;
  EXPECT_TRUE(doc.ParseUtf8("{\"params\":{\"msg\":\"ok\",\"data\":[]}}"));
  EXPECT_EQ(doc.GetMsg(), "ok");
  std::string out;
  // ToUtf8 fills out and also returns it; keys keep the order of the parsed text, msg before data.
  EXPECT_EQ(doc.ToUtf8(out), "{\"params\":{\"msg\":\"ok\",\"data\":[]}}");
}

TEST(ProtocalJson, NonAsciiBytesAreWrittenUnchanged) {
  CProtocalJson doc;
  // The lone \xb5 is not valid UTF-8, and the check shows the bytes still appear in the output
  // exactly as given.
  doc.SetString("name", "caf\xc3\xa9 \xb5");
  EXPECT_NE(Text(doc).find("caf\xc3\xa9 \xb5"), std::string::npos);
}

// Documents whose members have unexpected types: every accessor answers without failing,
// and the creating accessors replace the wrong-typed member.
TEST(ProtocalJson, HostileShapesReadAsMissing) {
  // Covers params of every non-object type, data that is not an array or holds non-objects,
  // wrong-typed code and msg, and roots that are not objects.
  const char* texts[] = {
      "{\"params\":5}",
      "{\"params\":\"x\"}",
      "{\"params\":[1,2]}",
      "{\"params\":null}",
      "{\"params\":{\"data\":5,\"code\":\"7x\"}}",
      "{\"params\":{\"data\":{\"0\":1}}}",
      "{\"params\":{\"data\":[1,\"a\",null,[]],\"code\":true,\"msg\":{}}}",
      "[1,2,3]",
      "42",
      "\"text\"",
      "null",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CProtocalJson doc;
    doc.Parse(text);
    (void)doc.Get("params");
    (void)doc.GetParam("code");
    (void)doc.GetCode();
    (void)doc.GetMsg();
    int count = doc.GetDataCount();
    EXPECT_GE(count, 0);
    // Runs from -1 to count inclusive, so a negative index and one past the end are both checked.
    for (int i = -1; i <= count; ++i) EXPECT_TRUE(doc.GetData(i, "k").IsNull());
    // This must turn params, data and element 1 into objects, replacing whatever type they held,
    // and grow data up to index 1.
    doc.SetData(1, "k", 3);
    EXPECT_EQ(AsInt(doc.GetData(1, "k")), 3);
    doc.SetApi("a");
    doc.SetMsg("m");
    EXPECT_EQ(doc.GetMsg(), "m");
    EXPECT_EQ(AsString(doc.Get("api")), "a");
  }
}

TEST(ProtocalJson, DeepNestingIsRefusedWithoutCrashing) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  CProtocalJson doc;
  // Both the envelope and the jsoncpp document must answer false for 200000 levels of nesting, and
  // the envelope is left holding no data.
  EXPECT_FALSE(doc.Parse(deep));
  EXPECT_EQ(doc.GetDataCount(), 0);
  CJson plain;
  EXPECT_FALSE(plain.Parse(deep));
  // Brackets inside strings do not count.
  EXPECT_TRUE(doc.Parse("{\"s\":\"" + std::string(5000, '[') + "\",\"params\":{\"data\":[]}}"));
}

// Coercion table over values as they come out of a parsed reply.
TEST(JsonValue, CoercionsNeverFail) {
  // CRapidJson holds a rapidjson document; Doc gives its root, so the coercions see values exactly
  // as parsed.
  CRapidJson doc;
  ASSERT_TRUE(doc.Parse(
      "{\"s\":\"12abc\",\"d\":3.7,\"t\":true,\"h\":2.5,\"st\":\"true\",\"i\":-3,\"u\":3000000000,"
      "\"i64\":-5000000000,\"u64\":18446744073709551615,\"z\":0,\"n\":null,\"o\":{},\"a\":[1],"
      "\"big\":\"99999999999\",\"neg\":\" -42x\",\"f\":false,\"dz\":0.0}"));
  const rapidjson::Value& r = doc.Doc();
  // Worked rows: "12abc" gives its leading digits 12, " -42x" skips the blank to give -42, and
  // "99999999999" clamps to 2147483647; doubles and integers outside int range give 0 from AsInt
  // but their full text; booleans give an empty string; AsBool is true only for nonzero numbers
  // and true, never for strings, even "true".
  struct Row {
    const char* key;
    int asInt;
    const char* asString;
    bool asBool;
  } rows[] = {
      {"s", 12, "12abc", false},
      {"d", 0, "3.700000", true},
      {"t", 0, "", true},
      {"h", 0, "2.500000", true},
      {"st", 0, "true", false},
      {"i", -3, "-3", true},
      {"u", 0, "3000000000", true},
      {"i64", 0, "-5000000000", true},
      {"u64", 0, "18446744073709551615", true},
      {"z", 0, "0", false},
      {"n", 0, "", false},
      {"o", 0, "", false},
      {"a", 0, "", false},
      {"big", 2147483647, "99999999999", false},
      {"neg", -42, " -42x", false},
      {"f", 0, "", false},
      {"dz", 0, "0.000000", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const rapidjson::Value& v = r[row.key];
    EXPECT_EQ(AsInt(v), row.asInt);
    EXPECT_EQ(AsString(v), row.asString);
    EXPECT_EQ(AsBool(v), row.asBool);
  }
  // "%f" of a huge double is long but complete.
  rapidjson::Value huge(1e300);
  // 1e300 printed with %f has 301 digits before the point, then the point and six decimals: 308
  // characters, none cut off.
  EXPECT_EQ(AsString(huge).size(), 301u + 7u);
}

TEST(Json, CompactTextEndsWithNewlineAndCommentsParse) {
  CJson doc;
  EXPECT_TRUE(doc.Parse("// host request\n{\"streamCode\":1, \"hWnd\":\"12\" /* window */}"));
  EXPECT_EQ(doc.Root()["streamCode"].asInt(), 1);
  // The jsoncpp reader accepted both comment styles; the written text orders keys alphabetically,
  // hWnd before streamCode, and ends with a newline.
  EXPECT_EQ(Text(doc), "{\"hWnd\":\"12\",\"streamCode\":1}\n");
  EXPECT_FALSE(doc.Parse("{bad"));
  EXPECT_FALSE(doc.Parse(static_cast<const char*>(nullptr)));
  doc.Root() = "scalar";
  // Clear resets the root to null whatever type it held.
  doc.Clear();
  EXPECT_EQ(Text(doc), "null\n");
}

TEST(Response, DefaultsAccessorsAndCopyIntoEnvelope) {
  CResponse reply;
  // A new reply holds code 0 and an empty error; unlike the envelope, its text ends with a
  // newline.
  EXPECT_EQ(Text(reply), "{\"code\":0,\"error\":\"\"}\n");
  EXPECT_EQ(reply.GetError(), "");
  // SetParamsData creates params.data[0] as needed, so the reply's text has the shape the
  // envelope's Parse requires.
  reply.SetParamsData(0, "mediaSvrOutIP", Json::Value("10.0.0.8"));
  reply.SetParamsData(0, "mediaSvrOutPort", Json::Value(9000));
  EXPECT_EQ(reply.Get("code").asInt(), 0);
  EXPECT_TRUE(reply.Get("missing").isNull());

  CProtocalJson envelope;
  EXPECT_TRUE(envelope.Parse(Text(reply)));
  EXPECT_EQ(AsString(envelope.GetData(0, "mediaSvrOutIP")), "10.0.0.8");
  EXPECT_EQ(AsInt(envelope.GetData(0, "mediaSvrOutPort")), 9000);

  // Parse replaces the whole root, so the default code is gone.
  EXPECT_TRUE(reply.Parse("{\"error\":\"no device\"}"));
  EXPECT_EQ(reply.GetError(), "no device");
  EXPECT_TRUE(reply.Get("code").isNull());
}

TEST(Response, WrongTypesNeverThrow) {
  const char* texts[] = {"{\"error\":{\"a\":1},\"params\":5}", "{\"error\":7,\"params\":{\"data\":\"x\"}}",
                         "[1]", "\"s\"", "{\"params\":{\"data\":[5]}}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CResponse reply;
    reply.Parse(text);
    (void)reply.GetError();
    (void)reply.Get("error");
    // Each text has a wrong-typed error, params, data or element; SetParamsData must replace it so
    // params.data[0].k ends as an object member.
    reply.SetParamsData(0, "k", Json::Value(1));
    EXPECT_EQ(reply.Root()["params"]["data"][0]["k"].asInt(), 1);
  }
  CResponse reply;
  reply.Parse("{\"error\":7}");
  // A numeric error reads as its decimal text.
  EXPECT_EQ(reply.GetError(), "7");
}

// Mutated replies: whatever parses or not, every accessor of both documents answers.
TEST(ProtocalJson, MutatedRepliesNeverCrash) {
  const std::string seed =
      "{\"code\":0,\"msg\":\"ok\",\"error\":\"\",\"params\":{\"code\":1,\"msg\":\"m\","
      "\"data\":[{\"videoSocket\":5,\"mediaSvrOutIP\":\"10.0.0.1\"},[],null]}}";
  const char alphabet[] = "{}[]\":,0123456789.-eE\\tfnul ax";
  // Fixed seed: every run makes the same 2000 mutations, so a failure repeats.
  std::mt19937 rng(777);
  for (int round = 0; round < 2000; ++round) {
    std::string text = seed;
    // One to six edits, each replacing one byte, erasing up to eight bytes or inserting one byte
    // at a random position.
    for (int edits = 1 + rng() % 6; edits > 0; --edits) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        default: text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
      }
      // An erase can empty the text, and the next edit's rng() % text.size() would then divide by
      // zero.
      if (text.empty()) text = "{";
    }
    CProtocalJson doc;
    doc.Parse(text);
    (void)AsInt(doc.Get("code"));
    (void)AsString(doc.Get("msg"));
    (void)doc.GetCode();
    (void)doc.GetMsg();
    int count = doc.GetDataCount();
    for (int i = 0; i <= count; ++i) {
      (void)AsInt(doc.GetData(i, "videoSocket"));
      (void)AsBool(doc.GetData(i, "mediaSvrOutIP"));
    }
    std::string out;
    doc.ToString(out);
    CResponse reply;
    reply.Parse(text);
    (void)reply.GetError();
    (void)reply.Get("code");
    reply.ToString(out);
  }
}
