/*
 * Compares both option lists as whole vectors, so a change in order, spelling, count or capture
 * length fails here.
 */
#include "agent/proof/capture_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::proof {
namespace {

using Lista = std::vector<std::string>;

TEST(ProgramaDeCaptura, OptionListsInTheirOrder) {
    // The path has a space and must stay one element, with no quotes added.
    EXPECT_EQ(argumentos_prova(4242, "C:\\Users\\Gamer Um\\AppData\\Local\\Zantor\\elev\\Zantor-captura-1a2b.csv"),
              (Lista{"--process_id", "4242", "--output_file",
                     "C:\\Users\\Gamer Um\\AppData\\Local\\Zantor\\elev\\Zantor-captura-1a2b.csv", "--timed", "327",
                     "--terminate_after_timed", "--no_console_stats", "--session_name", "ZantorProva",
                     "--stop_existing_session"}));
    // 4294967295 is the largest uint32_t; passing through a signed 32-bit int would give "-1".
    EXPECT_EQ(argumentos_aovivo(4294967295u, "C:\\x.csv"),
              (Lista{"--process_id", "4294967295", "--output_file", "C:\\x.csv", "--terminate_on_proc_exit",
                     "--no_console_stats", "--session_name", "ZantorAoVivo", "--stop_existing_session"}));
}

}  // namespace
}  // namespace zt::proof
