/*
 * Pins down which file names count as a copy of the program, in upper or lower case.
 */
#include "common/identity.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(Identity, TheFilesACopyOfTheProgramRunsFrom) {
    // A copy number passes with one space or none before the parentheses and one to four digits
    // inside: 9999 is accepted, while 10000 and empty parentheses are not.
    const std::pair<std::string_view, bool> cases[] = {
        {"Zantor.exe", true},
        {"zantor.EXE", true},
        {"Zantor (1).exe", true},  // a browser's second download
        {"Zantor(2).exe", true},
        {"ZANTOR (9999).exe", true},
        {"Zantor (10000).exe", false},
        {"Zantor ().exe", false},
        {"Zantor (1a).exe", false},
        {"Zantor  (1).exe", false},
        {"Zantor (1) .exe", false},
        {"Zantor-0.2.0.exe", false},  // the installer
        {"Zantor-1.2.0-portatil.exe", false},
        {"zantor-portatil.exe", false},
        {"Zantor.exe.exe", false},
        {"Zantor.ex", false},
        {"Zantor", false},
        {"MeuZantor.exe", false},
        {"", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(is_program_file(name), want) << name;
}

}  // namespace
}  // namespace zt
