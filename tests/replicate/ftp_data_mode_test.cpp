// The data connections' way (passive or active) against the running libcurl:
// active mode over TLS with a libcurl that would leave its data connections
// in clear goes passive instead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replicate/ftp_data_mode.h"

namespace {

TEST(FtpDataMode, PassiveWhereActiveWouldGoInClear) {
    struct Case {
        unsigned version;
        TFtpSecurity security;
        bool passiveAsked;
        bool passiveUsed;
    };
    const unsigned before = CurlVersion(7, 86, 0);  // the last before the fault
    const unsigned first = CurlVersion(7, 87, 0);   // the first with it
    const unsigned debian12 = CurlVersion(7, 88, 1);
    const unsigned last = CurlVersion(7, 88, 255);
    const unsigned mended = CurlVersion(8, 0, 0);
    const unsigned later = CurlVersion(8, 11, 1);
    const std::vector<Case> cases = {
        // Over TLS, active mode is kept where libcurl encrypts it.
        {before, TFtpSecurity::ExplicitTls, false, false},
        {first, TFtpSecurity::ExplicitTls, false, true},
        {debian12, TFtpSecurity::ExplicitTls, false, true},
        {debian12, TFtpSecurity::ImplicitTls, false, true},
        {last, TFtpSecurity::ImplicitTls, false, true},
        {mended, TFtpSecurity::ExplicitTls, false, false},
        {mended, TFtpSecurity::ImplicitTls, false, false},
        {later, TFtpSecurity::ImplicitTls, false, false},
        // Passive asked for stays passive.
        {debian12, TFtpSecurity::ExplicitTls, true, true},
        {mended, TFtpSecurity::ImplicitTls, true, true},
        {debian12, TFtpSecurity::None, true, true},
        // Plain FTP has nothing to encrypt; SFTP has no data connections.
        {debian12, TFtpSecurity::None, false, false},
        {debian12, TFtpSecurity::Sftp, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CurlVersionText(c.version) + " " + FtpSecurityName(c.security) +
                     (c.passiveAsked ? " passive" : " active"));
        EXPECT_EQ(UsePassiveDataConnections(c.security, c.passiveAsked, c.version), c.passiveUsed);
    }
}

TEST(FtpDataMode, VersionsAsLibcurlNumbersThem) {
    EXPECT_EQ(CurlVersion(7, 88, 1), 0x075801u);
    EXPECT_EQ(CurlVersionText(0x075801), "7.88.1");
    EXPECT_EQ(CurlVersionText(0x080b01), "8.11.1");
    EXPECT_NE(RunningCurlVersion(), 0u);
}

}  // namespace
