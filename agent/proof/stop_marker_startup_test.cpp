// The stop marker the program's end left beside a proof's capture outlives the engine's next
// start-up, so a copy of the meter the user lets run only then captures nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/base/elevated_launch.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/proof/capture_program.h"
#include "agent/proof/measurer.h"
#include "agent/proof/measurer_mode.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::scripted_meta;
using testing::scripted_options;
using testing::ScriptWorld;
using testing::start_state;

const std::string kData = "C:\\Users\\Gamer\\AppData\\Local\\Zantor";
const std::string kElev = kData + "\\elev";

void write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(path)));
    ASSERT_TRUE(fs::write_file(path, text));
}

struct StopMarkerAtStart : ::testing::Test {
    zt::testing::TempMachine machine;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    std::shared_ptr<ScriptWorld> world = std::make_shared<ScriptWorld>();
    std::vector<ActionMeta> metas = {scripted_meta("T-PLAIN"),
                                     scripted_meta("T-ADMIN", std::nullopt, 2),
                                     scripted_meta("T-PROC", std::nullopt, 0, 0),
                                     scripted_meta("T-KEEP", std::nullopt, 0, 1, false),
                                     scripted_meta("A-PWR-PARK-RESTORE", std::nullopt, 0, 1, true)};

    EngineState start(bool elevated = false) { return start_state(scripted_options(world, metas, elevated)); }
};

TEST_F(StopMarkerAtStart, AStopMarkerTheExitLeftStopsALateCopyAfterANewStart) {
    // "Sair" while the proof's prompt was open left the marker; Zantor is opened again, and only
    // then the user says "Sim": the copy captures nothing.
    const std::string captura =
        kElev + "\\" + nome_elev_unico("prova", "csv", clk::filetime_now(), proc::current_pid() + 4);
    write(proof::marca_parar_medidor(captura), "");
    EngineState st = start();
    ASSERT_TRUE(st.actions);
    ASSERT_TRUE(fs::exists(proof::marca_parar_medidor(captura)));

    const std::vector<std::string> copia = {"PC-GAMER\\Gamer", "--"};
    std::vector<std::string> args = copia;
    for (auto& a : proof::argumentos_prova(9436, captura)) args.push_back(a);
    EXPECT_EQ(proof::medidor_main(args), proof::kMedidorParado);
    EXPECT_FALSE(fs::exists(captura));
    // The copy took its marker away; nothing stays for a later start.
    EXPECT_FALSE(fs::exists(proof::marca_parar_medidor(captura)));
}

}  // namespace
}  // namespace zt::opt
