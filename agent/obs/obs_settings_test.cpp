/*
 * Exercises the settings functions against a simulated machine whose state is JSON. The tests
 * write through the public functions and inspect the raw record, or plant a raw record and read it
 * back through them. Injected failures stand for the system's refusals. Each test gets a new
 * fixture, so nothing stored by one is meant to reach the next.
 */
#include "agent/obs/obs_settings.h"

#include <gtest/gtest.h>

#include "platform/credentials.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::obs {
namespace {

using json::Json;

class ObsSettingsTest : public ::testing::Test {
protected:
    // The stored record as machine.json holds it.
    static Json record() {
        // Null stands both for a missing "credentials" object and for a missing record in it.
        const Json s = sim::read_state();
        if (!s.contains("credentials")) return nullptr;
        return s["credentials"].value(std::string(kObsCredentialTarget), Json(nullptr));
    }
    // Goes past obs_settings_write, so a test can store what that function would not produce, such
    // as a user name that is no port.
    static void put_record(Json rec) {
        sim::with_state([&](Json& s, bool& changed) {
            s["credentials"][std::string(kObsCredentialTarget)] = std::move(rec);
            changed = true;
        });
    }
    static void set_obs(const char* key, Json value) {
        sim::with_state([&](Json& s, bool& changed) {
            // Changes whichever entries carry the name obs64.exe; the other processes keep their
            // values.
            for (auto& p : s["processes"])
                if (p.value("name", "") == "obs64.exe") p[key] = value;
            changed = true;
        });
    }
    zt::testing::TempMachine machine_;
};

TEST_F(ObsSettingsTest, WrittenAsTheGenericCredentialAndReadBack) {
    EXPECT_FALSE(obs_password_read());
    ASSERT_TRUE(obs_settings_write(4456, secret::Text("s3nha ção")));
    const Json r = record();
    EXPECT_EQ(r["type"], 1);
    EXPECT_EQ(r["comment"], "Senha do obs-websocket usada pelo Pravik Setup (somente 127.0.0.1)");
    EXPECT_EQ(r["userName"], "4456");
    EXPECT_EQ(r["persist"], 2);
    // Eleven bytes for nine characters: ç and ã take two bytes each in UTF-8, and no terminator is
    // stored.
    EXPECT_EQ(r["blobHex"], "73336e686120c3a7c3a36f");
    auto s = obs_password_read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->port, 4456);
    EXPECT_EQ(s->password.view(), "s3nha ção");

    // Replaced whole; an empty password is stored without a blob.
    ASSERT_TRUE(obs_settings_write(4455, secret::Text()));
    EXPECT_FALSE(record().contains("blobHex"));
    s = obs_password_read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->port, 4455);
    EXPECT_TRUE(s->password.empty());

    ASSERT_TRUE(obs_settings_forget());
    EXPECT_FALSE(obs_password_read());
    // Removing the last credential takes the whole "credentials" object with it, not just the
    // record.
    EXPECT_FALSE(sim::read_state().contains("credentials"));
    // Nothing stored counts as done.
    EXPECT_TRUE(obs_settings_forget());
}

TEST_F(ObsSettingsTest, PasswordSizeAndTheSystemsRefusals) {
    // Exactly 256 bytes is the longest password accepted, since the check refuses only what is
    // greater.
    ASSERT_TRUE(obs_settings_write(4455, secret::Text(std::string(256, 'a'))));
    EXPECT_EQ(obs_password_read()->password.size(), 256u);
    auto w = obs_settings_write(4455, secret::Text(std::string(257, 'a')));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "senha maior que 256 bytes");
    // The refusal at 257 bytes comes before the credential call, so the earlier password is still
    // there.
    EXPECT_EQ(obs_password_read()->password.size(), 256u);

    sim::inject_failure("cred.write", 5, "pravik-setup", 1);
    w = obs_settings_write(5000, secret::Text("x"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "CredWrite: erro 5");
    // Port 4455 rather than 5000 shows that a failed write leaves the earlier credential whole.
    EXPECT_EQ(obs_password_read()->port, 4455);

    // 1312 is not the "not found" code, so forgetting must report it instead of counting it as
    // done, and the credential stays readable.
    sim::inject_failure("cred.delete", 1312, "pravik-setup", 1);
    auto d = obs_settings_forget();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "CredDelete: erro 1312");
    EXPECT_TRUE(obs_password_read());

    // A read that fails for any reason is nothing stored.
    sim::inject_failure("cred.read", 1312, "pravik-setup", 1);
    EXPECT_FALSE(obs_password_read());
}

TEST_F(ObsSettingsTest, UserNamesThatAreNotAPortAndBlobsBeyondTheLimit) {
    // "65535" and "65536" sit on either side of the limit, and "0" is a valid port to the parser.
    // "++1" fails because a single plus is removed and the second is not a digit.
    struct Case {
        Json user;
        uint16_t port;
    } cases[] = {{" 4460 ", 4460}, {"+4461", 4461}, {"65535", 65535}, {"0", 0}, {"65536", 4455}, {"++1", 4455},
                 {"-1", 4455},     {"12a", 4455},   {"", 4455},      {nullptr, 4455}};
    for (const auto& c : cases) {
        Json rec = {{"type", 1}, {"persist", 2}, {"blobHex", "6162"}};
        // A null user leaves the key out, which reaches the reader's fallback for a credential
        // without a user name; "" tests a name that is present but empty.
        if (!c.user.is_null()) rec["userName"] = c.user;
        put_record(rec);
        auto s = obs_password_read();
        ASSERT_TRUE(s) << c.user;
        EXPECT_EQ(s->port, c.port) << c.user;
        EXPECT_EQ(s->password.view(), "ab");
    }
    // Stored by someone else: 3000 bytes, of which 2560 are read; invalid UTF-8 replaced.
    put_record({{"type", 1}, {"userName", "4455"}, {"blobHex", std::string(2 * 2559, '6') + "ff" + "6565"}});
    auto s = obs_password_read();
    ASSERT_TRUE(s);
    // The hex gives 2559 bytes of "f", one 0xff and two bytes "ee". The cut at 2560 drops the "ee"
    // and keeps 0xff as the last byte, which grows into the three bytes of U+FFFD.
    EXPECT_EQ(s->password.size(), 2559u + 3);
    EXPECT_EQ(s->password.view().substr(2559), "\xEF\xBF\xBD");
    // The target name is found whatever its case.
    sim::with_state([](Json& st, bool& changed) {
        st["credentials"] = {{"PRAVIK-SETUP/OBS-WEBSOCKET", {{"type", 1}, {"userName", "5000"}}}};
        changed = true;
    });
    // This record has no blob, yet the read still succeeds and delivers its port.
    EXPECT_EQ(obs_password_read()->port, 5000);
    ASSERT_TRUE(obs_settings_forget());
    EXPECT_FALSE(obs_password_read());
}

TEST_F(ObsSettingsTest, WhetherObsRunsElevated) {
    // The fixture's obs64.exe runs as the user.
    EXPECT_EQ(is_process_elevated(), false);
    // Elevated: a program without administrator rights may not open its token.
    set_obs("elevated", true);
    EXPECT_EQ(is_process_elevated(), true);
    set_obs("elevated", false);

    // Code 5 is access denied. It means elevated when opening the process or its token, but none
    // when asking an already opened token; other codes give none wherever they occur.
    struct Case {
        const char* call;
        uint32_t code;
        std::optional<bool> expected;
    } cases[] = {
        {"proc.open", 5, true},           {"proc.open", 87, std::nullopt},
        {"proc.token_open", 5, true},     {"proc.token_open", 1312, std::nullopt},
        {"proc.token_elevation", 5, std::nullopt}, {"proc.query_information", 0xC0000022u, std::nullopt},
    };
    for (const auto& c : cases) {
        sim::inject_failure(c.call, c.code, "", 1);
        EXPECT_EQ(is_process_elevated(), c.expected) << c.call << " " << c.code;
        // Clears the injected failure so that it cannot spill into the next case.
        sim::clear_failures();
    }
    // No OBS running.
    sim::with_state([](Json& s, bool& changed) {
        auto& ps = s["processes"];
        for (auto it = ps.begin(); it != ps.end(); ++it) {
            if (it->value("name", "") == "obs64.exe") {
                ps.erase(it);
                // Erasing invalidates the iterator, so the loop has to end here.
                break;
            }
        }
        changed = true;
    });
    EXPECT_EQ(is_process_elevated(), std::nullopt);
}

}  // namespace
}  // namespace zt::obs
