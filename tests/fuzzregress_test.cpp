// Every input under tests/data/fuzz/<target>/ once made a fuzz target fail;
// each must now run through its target cleanly (under the sanitizers in the
// sanitizer build).
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

#include "run_program.h"
#include "targets.h"

namespace {

std::vector<std::string> inputs_of(const std::string& target)
{
    std::vector<std::string> files;
    std::string dir = std::string(TEST_DATA_DIR) + "/fuzz/" + target;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

void replay(const std::string& target, int (*entry)(const std::uint8_t*, std::size_t))
{
    for (const auto& path : inputs_of(target)) {
        SCOPED_TRACE(path);
        std::string data = read_file(path);
        EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0);
    }
}

} // namespace

TEST(FuzzRegressions, Table) { replay("table", fuzz_table); }
TEST(FuzzRegressions, DomainFile) { replay("domfile", fuzz_domfile); }
TEST(FuzzRegressions, NetworkFile) { replay("netfile", fuzz_netfile); }
