// The real program's lines as the journal gets them: with JOURNAL_STREAM
// naming its standard output, every line starts with its priority; without,
// the lines are as before.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "app_fixture.h"
#include "headless_child_process.h"
#include "platform/files.h"

namespace {

const std::string kJournalProgram = PLUMWIRE_PROGRAM;

TEST(HeadlessJournal, LinesCarryTheirPriorityOnlyWhenStandardOutputIsTheJournal) {
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "a plain file");
        pwtest::TempDir home;
        apptest::ChildProcess child;
        // The output file exists before the start, so its device and inode are known.
        pw::WriteFileAtomically(child.OutputPath(), "");
        struct stat st {};
        ASSERT_EQ(::stat(child.OutputPath().c_str(), &st), 0);
        const std::string stream =
            journal ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : std::string("1:1");
        // No settings file: start-up logs its error and the program ends with 78.
        child.Start({kJournalProgram, "--headless", "--once"}, {{"PLUMWIRE_HOME", home.path()}, {"JOURNAL_STREAM", stream}});
        EXPECT_EQ(child.Wait(60000), 78);
        const std::string out = child.Output();
        const bool errorLine = out.find("\n<3>") != std::string::npos || out.rfind("<3>", 0) == 0;
        EXPECT_EQ(errorLine, journal) << out;
        EXPECT_EQ(out.find("could not be accessed or is invalid!") != std::string::npos, true) << out;
        if (journal) {
            // Every line has its priority first.
            size_t start = 0;
            while (start < out.size()) {
                EXPECT_EQ(out[start], '<') << out.substr(start, 40);
                start = out.find('\n', start);
                if (start == std::string::npos) break;
                ++start;
            }
            EXPECT_NE(out.find("<3>"), std::string::npos);
            EXPECT_NE(out.find("<6>"), std::string::npos);
        } else {
            EXPECT_EQ(out.find("<6>"), std::string::npos) << out;
        }
    }
}

}  // namespace
