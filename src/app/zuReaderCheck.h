// The reader's self-check (`zu-imap-reader --check ...`): without a screen, the
// window does what a user would do with the demo account, step by step, and a
// line per step tells how it went:
//
//   check: STEP ok[: WHAT WAS SEEN]
//   check: STEP failed: WHY
//
// For each connection it logs in, lists the folders, opens a folder, opens the
// given messages and reads the DKIM line of each as the window shows it, and
// logs out. The check uses the settings file's demo account and DKIM name
// server but writes nothing into that file, and never follows a proxy of it.
//
// A server certificate that does not pass the window's checks is refused, as a
// user answering No would, unless its SHA-256 fingerprint is the one the
// command line names (--accept-certificate): trusting a self-signed demo
// server is an explicit choice, never a default.
#pragma once

#include <QStringList>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zu {

class TForm1;

struct TzuCheckOptions {
    struct TConnection {
        // "plain" or "tls" (TLS from the first byte, or STARTTLS on port 143,
        // as the window's box does).
        std::string Mode;
        std::string Server;
        int Port = 0;
    };
    struct TMessage {
        // The name the step lines give it.
        std::string Label;
        int Number = 0;
        // How the window's DKIM line must start ("DKIM: verified"); empty: it
        // must show none.
        std::string DkimPrefix;
    };
    std::vector<TConnection> Connections;
    std::string Folder = "INBOX";
    std::vector<TMessage> Messages;
    // Hex, colons and case ignored.
    std::string AcceptedFingerprint;

    // Whether the arguments ask for a check at all.
    static bool Wanted(const QStringList& arguments);
    // Reads the arguments after the program's name; throws EzuException with
    // what is wrong.
    static TzuCheckOptions Parse(const QStringList& arguments);
    static const char* Usage();
};

class TzuReaderCheck {
  public:
    TzuReaderCheck(TForm1& form, TzuCheckOptions options, std::ostream& out);

    // Runs every step and returns the process's exit code: 0 when each held.
    int Run();

  private:
    // Runs one step: `body` returns an empty text when the step held (and sets
    // `seen`), else why not.
    bool Step(const std::string& name, const std::function<std::string(std::string& seen)>& body);
    // Runs the window's events until nothing waits or is queued.
    bool WaitIdle();
    // What went wrong since `mark`, in one line: the dialogs shown, else the
    // status bar.
    std::string Failure(std::size_t mark) const;
    bool RunConnection(const TzuCheckOptions::TConnection& connection);

    TForm1& fForm;
    TzuCheckOptions fOptions;
    std::ostream& fOut;
    std::vector<std::string> fDialogs;
};

}  // namespace zu
