/*
 * Checks the protocol functions alone, with literal JSON texts and no socket or thread. The
 * outgoing texts and the authentication strings are compared exactly. The incoming side is tried
 * with complete messages, with missing or wrongly typed members, with documents that must be
 * refused, and with very deep and very long ones on a small stack. The field readers are then
 * tested at the edges of their number ranges.
 */
#include "agent/obs/obs_proto.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "tests/support/small_stack.h"

namespace zt::obs {
namespace {

// Fixed results, so a change in the order of joining or in the encoding between the two hashes
// shows at once.
TEST(ObsAuth, TheSchemesStringsWorkedOutInPython) {
    EXPECT_EQ(obs_auth_string(secret::Text("supersecretpassword"), "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                              "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
              "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
    // The password has letters outside ASCII: its bytes are hashed as they stand.
    EXPECT_EQ(obs_auth_string(secret::Text("ção"), "s", "c"), "2qIWpgxuTaX2QGZ7Kz77bEa25dR4uvgsKXcFtdczpEb=");
}

TEST(ObsOutgoing, KeysInByteOrderCompact) {
    // The whole text is compared, so a space or another key order would fail too.
    EXPECT_EQ(obs_identify_json(std::nullopt), R"({"d":{"eventSubscriptions":68,"rpcVersion":1},"op":1})");
    EXPECT_EQ(obs_identify_json(std::string("abc=")),
              R"({"d":{"authentication":"abc=","eventSubscriptions":68,"rpcVersion":1},"op":1})");
    // The request has the same shape, with op 6 and the id ahead of the type.
    EXPECT_EQ(obs_request_json("GetStats", "s1"), R"({"d":{"requestId":"s1","requestType":"GetStats"},"op":6})");
}

TEST(ObsParse, MessagesByOp) {
    auto hello = obs_parse_message(
        R"({"op":0,"d":{"obsWebSocketVersion":"5.5.2","rpcVersion":1,"authentication":{"challenge":"c","salt":"s"}}})");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, ObsMessage::Kind::Hello);
    EXPECT_EQ(hello->hello.ws_version, "5.5.2");
    EXPECT_EQ(hello->hello.rpc_version, 1u);
    ASSERT_TRUE(hello->hello.authentication);
    EXPECT_EQ(hello->hello.authentication->challenge, "c");
    EXPECT_EQ(hello->hello.authentication->salt, "s");

    // Authentication only with both texts; versions that are not what they should be read as empty and 0.
    for (const char* t : {R"({"op":0,"d":{"authentication":{"challenge":"c"},"rpcVersion":-1,"obsWebSocketVersion":5}})",
                          R"({"op":0,"d":{"authentication":"x","rpcVersion":1.0}})", R"({"op":0})"}) {
        // The three texts in turn: a challenge without a salt, with a negative and a numeric
        // version; authentication as a plain text, with 1.0 as rpcVersion; and no d at all. Each
        // still parses as a Hello, just with the defaults.
        auto m = obs_parse_message(t);
        ASSERT_TRUE(m) << t;
        EXPECT_EQ(m->kind, ObsMessage::Kind::Hello);
        EXPECT_FALSE(m->hello.authentication) << t;
        EXPECT_EQ(m->hello.rpc_version, 0u) << t;
        EXPECT_EQ(m->hello.ws_version, "") << t;
    }

    auto ev = obs_parse_message(R"({"op":5,"d":{"eventType":"StreamStateChanged","eventData":{"outputActive":true}}})");
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, ObsMessage::Kind::Event);
    EXPECT_EQ(ev->event_type, "StreamStateChanged");
    // The data was moved out of the parsed document and has to be whole in the message.
    EXPECT_TRUE(obs_bool_field(ev->event_data, "outputActive"));

    auto rr = obs_parse_message(
        R"({"op":7,"d":{"requestType":"GetStats","requestId":"s1","requestStatus":{"result":true,"code":100,"comment":"ok"},"responseData":{"activeFps":60}}})");
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->kind, ObsMessage::Kind::RequestResponse);
    EXPECT_EQ(rr->request_type, "GetStats");
    EXPECT_EQ(rr->request_id, "s1");
    EXPECT_TRUE(rr->result);
    EXPECT_EQ(rr->code, 100u);
    EXPECT_EQ(rr->comment, "ok");
    // The reply has the integer 60, which the float reader takes as 60.0.
    EXPECT_EQ(obs_float_field(rr->response_data, "activeFps"), 60.0);

    // A reply with nothing but its op counts as failed and carries null data.
    auto bare = obs_parse_message(R"({"op":7})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->result);
    EXPECT_TRUE(bare->response_data.is_null());

    // Neither message needs any content: Identified has no d here, and an op the link does not
    // know is Other instead of an error.
    EXPECT_EQ(obs_parse_message(R"({"op":2})")->kind, ObsMessage::Kind::Identified);
    EXPECT_EQ(obs_parse_message(R"({"op":9,"d":{}})")->kind, ObsMessage::Kind::Other);
}

TEST(ObsParse, Refusals) {
    // All of these are valid JSON, so the error has to be about op: missing, negative, fractional,
    // a text, and two documents that are no object.
    for (const char* t : {R"({"d":{}})", R"({"op":-1})", R"({"op":1.5})", R"({"op":"0"})", "[1]", "3"}) {
        auto m = obs_parse_message(t);
        ASSERT_FALSE(m) << t;
        EXPECT_EQ(m.error(), "mensagem sem op") << t;
    }
    auto bad = obs_parse_message("{\"op\":");
    ASSERT_FALSE(bad);
    // Only the beginning is compared, as the rest is the parser's own wording.
    EXPECT_EQ(bad.error().rfind("JSON inválido do OBS: ", 0), 0u) << bad.error();
}

// A hostile message: nested far deeper than any reader goes, and long, on a small stack.
TEST(ObsParse, HostileNestingAndSizeOnASmallStack) {
    // 200000 arrays, one inside the other. A reader that recursed once per level would run out of
    // stack instead of returning an error.
    std::string deep = R"({"op":7,"d":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    std::string wide = R"({"op":7,"d":{"responseData":[)";
    for (int i = 0; i < 100000; ++i) wide += "{\"a\":1},";
    // The closing 0 follows the last comma and so keeps the array valid. It is also the one
    // element beyond the 100000 objects.
    wide += "0]}}";
    zt::testing::run_on_small_stack([&] {
        // Depth is refused with the ordinary parse error, while size alone is accepted: the wide
        // text is long but only a few levels deep.
        auto m = obs_parse_message(deep);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().rfind("JSON inválido do OBS: ", 0), 0u);
        auto w = obs_parse_message(wide);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->response_data.size(), 100001u);
    });
}

TEST(ObsFields, NumbersCountersAndFlags) {
    // One value for each branch of the readers, including "9" and "true" as texts, which must not
    // be converted.
    const auto j = json::parse_strict(
        R"({"f":1.5,"i":7,"neg":-3,"big":1e30,"fneg":-0.5,"frac":12.9,"u":18446744073709551615,"s":"9","b":true,"bs":"true"})");
    ASSERT_TRUE(j);
    EXPECT_EQ(obs_float_field(*j, "f"), 1.5);
    EXPECT_EQ(obs_float_field(*j, "i"), 7.0);
    EXPECT_EQ(obs_float_field(*j, "s"), 0.0);
    EXPECT_EQ(obs_float_field(*j, "missing"), 0.0);
    EXPECT_EQ(obs_counter_field(*j, "i"), 7u);
    EXPECT_EQ(obs_counter_field(*j, "neg"), 0u);
    // 1e30 is past 2^64 and is held at the maximum, while 12.9 below loses its fraction and gives
    // 12.
    EXPECT_EQ(obs_counter_field(*j, "big"), UINT64_MAX);
    EXPECT_EQ(obs_counter_field(*j, "fneg"), 0u);
    EXPECT_EQ(obs_counter_field(*j, "frac"), 12u);
    // The largest unsigned integer is returned as it is. As a double it would be rounded up to
    // 2^64.
    EXPECT_EQ(obs_counter_field(*j, "u"), UINT64_MAX);
    EXPECT_EQ(obs_counter_field(*j, "s"), 0u);
    EXPECT_TRUE(obs_bool_field(*j, "b"));
    EXPECT_FALSE(obs_bool_field(*j, "bs"));
    // Null data is a normal input here: it is what a message without eventData or responseData
    // carries.
    EXPECT_FALSE(obs_bool_field(json::Json(nullptr), "b"));

    // Every figure has a different value, so two members read into each other's place would be
    // noticed.
    const auto stats = obs_stats_parse(*json::parse_strict(
        R"({"activeFps":59.94,"averageFrameRenderTime":2,"renderSkippedFrames":3,"renderTotalFrames":400,"outputSkippedFrames":5,"outputTotalFrames":600,"cpuUsage":1})"));
    EXPECT_EQ(stats.active_fps, 59.94);
    EXPECT_EQ(stats.avg_render_ms, 2.0);
    EXPECT_EQ(stats.render_skipped, 3u);
    EXPECT_EQ(stats.render_total, 400u);
    EXPECT_EQ(stats.encode_skipped, 5u);
    EXPECT_EQ(stats.encode_total, 600u);
    // outputSkippedFrames and outputTotalFrames appear in both replies; here they land in skipped
    // and total, above in the encode figures.
    const auto stream = obs_stream_status_parse(*json::parse_strict(
        R"({"outputActive":true,"outputReconnecting":true,"outputCongestion":0.25,"outputSkippedFrames":7,"outputTotalFrames":900})"));
    EXPECT_TRUE(stream.active);
    EXPECT_TRUE(stream.reconnecting);
    EXPECT_EQ(stream.congestion, 0.25);
    EXPECT_EQ(stream.skipped, 7u);
    EXPECT_EQ(stream.total, 900u);
}

}  // namespace
}  // namespace zt::obs
