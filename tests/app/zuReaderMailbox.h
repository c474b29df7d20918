// Mailboxes of the reader tests' own account on the run's Dovecot, made by the
// test that needs them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imap/zuImapTestServers.h"

namespace zu::test {

// The account the reader tests log in with; each program run names its
// mailboxes apart (ReaderMailboxName), so tests running side by side against
// the one server never meet.
inline constexpr const char* kReaderUser = "reader";
inline constexpr const char* kReaderPassword = "reader-secret";

inline std::string ReaderMailboxName(const std::string& stem) {
    return "T" + std::to_string(::getpid()) + "-" + stem;
}

// Creates the mailbox `name` of `user` holding `messages`; a message whose
// flag is set comes as already read.
inline void MakeReaderMailbox(const TDovecot& dovecot, const std::string& user,
                              const std::string& name, const std::vector<std::string>& messages,
                              const std::vector<bool>& seen = {}) {
    const std::string doveadm = "doveadm -c " + (dovecot.Dir() / "dovecot.conf").string();
    ASSERT_EQ(std::system((doveadm + " mailbox create -u " + user + " '" + name + "'").c_str()), 0);
    // Straight into the maildir: the server picks the files up on SELECT.
    const auto box = dovecot.Dir() / "home" / user / "Maildir" / name;
    struct stat owner {};
    ASSERT_EQ(::stat(box.c_str(), &owner), 0) << box;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const bool read = i < seen.size() && seen[i];
        const std::string file =
            std::to_string(1700000000 + i) + "." + std::to_string(i) + ".zu" + (read ? ":2,S" : "");
        const auto path = box / (read ? "cur" : "new") / file;
        std::ofstream(path, std::ios::binary) << messages[i];
        ASSERT_EQ(::chown(path.c_str(), owner.st_uid, owner.st_gid), 0);
    }
}

}  // namespace zu::test
