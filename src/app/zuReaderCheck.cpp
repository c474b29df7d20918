/*
 * Operates the real window through its own widgets and prints one line per step. Parse turns the
 * command line into options; Run then hooks the message dialogs and the certificate check, calls
 * RunConnection for each connection and puts both hooks back. Steps share fDialogs: the dialog
 * hook appends to it, and a step notes its size before acting, so entries beyond that mark are
 * failures of that step. After each action WaitIdle keeps the window's events running until the
 * work has settled, and only then are the widgets read.
 */
#include "app/zuReaderCheck.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cctype>

#include "app/main.h"
#include "app/zuDesktop.h"
#include "base/zuException.h"

namespace zu {

namespace {

const QString kCheck = QStringLiteral("--check");

// A step that waits longer than this has hung; the demo answers in well under
// a second.
constexpr int kStepTimeoutMs = 120000;

// Brings both sides of a comparison into one form: "AB:CD" becomes "abcd". The cast matters
// because std::tolower is undefined for negative values other than EOF.
std::string NormalFingerprint(const std::string& text) {
    std::string hex;
    for (const char c : text)
        if (c != ':') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// A dialog's text on one line of the report.
std::string OneLine(const std::string& text) {
    std::string line;
    bool space = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            // A blank is only remembered here and written before the next visible character, so
            // runs shrink to one space and blanks at either end vanish: " a\r\n b " gives "a b".
            space = !line.empty();
            continue;
        }
        if (space) line += ' ';
        space = false;
        line += c;
    }
    return line;
}

// Returns 0 for anything that is not a number from 1 to 65535, and callers treat 0 as invalid.
// Parse reads message numbers with it too, so they share that range.
int PortNumber(const std::string& text) {
    // At most five digits reach std::stoi, so the value cannot exceed 99999 and the conversion
    // cannot overflow.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int port = std::stoi(text);
    return port <= 65535 ? port : 0;
}

}  // namespace

bool TzuCheckOptions::Wanted(const QStringList& arguments) {
    return arguments.contains(kCheck);
}

const char* TzuCheckOptions::Usage() {
    return "usage: zu-imap-reader --check --connect plain|tls:SERVER:PORT [--connect ...]\n"
           "         [--folder NAME] [--message LABEL:NUMBER:DKIM-PREFIX ...]\n"
           "         [--accept-certificate SHA256-FINGERPRINT]";
}

TzuCheckOptions TzuCheckOptions::Parse(const QStringList& arguments) {
    TzuCheckOptions options;
    bool check = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == kCheck) {
            check = true;
            continue;
        }
        // Every argument but --check takes a value, and this is tested before the name is looked
        // at: an unknown word in last place is reported as needing a value.
        if (i + 1 >= arguments.size())
            throw EzuException("'" + a.toStdString() + "' needs a value");
        // Consumes the next argument whatever it looks like, even if it starts with dashes.
        const std::string value = arguments[++i].toStdString();
        if (a == QLatin1String("--connect")) {
            // The port is after the last colon, so a server may be an IPv6 address.
            const std::size_t mode = value.find(':');
            const std::size_t port = value.rfind(':');
            TConnection c;
            // Two separate colons are needed. "tls:::1:993" has its first at 3 and its last at 7,
            // which gives the server "::1" and port 993. "plain:143" has only one, so the fields
            // stay empty and the test below throws.
            if (mode != std::string::npos && port > mode) {
                c.Mode = value.substr(0, mode);
                c.Server = value.substr(mode + 1, port - mode - 1);
                c.Port = PortNumber(value.substr(port + 1));
            }
            if ((c.Mode != "plain" && c.Mode != "tls") || c.Server.empty() || c.Port == 0)
                throw EzuException("'" + value + "' is not plain|tls:SERVER:PORT");
            options.Connections.push_back(std::move(c));
        } else if (a == QLatin1String("--folder")) {
            if (value.empty()) throw EzuException("--folder needs a folder name");
            options.Folder = value;
        } else if (a == QLatin1String("--message")) {
            // Only the first two colons split the value, so the prefix may hold more:
            // "signed:3:DKIM: verified" gives label "signed", number 3 and prefix "DKIM:
            // verified".
            const std::size_t first = value.find(':');
            const std::size_t second =
                first == std::string::npos ? first : value.find(':', first + 1);
            TMessage m;
            if (second != std::string::npos) {
                m.Label = value.substr(0, first);
                m.Number = PortNumber(value.substr(first + 1, second - first - 1));
                m.DkimPrefix = value.substr(second + 1);
            }
            // An empty prefix is allowed, since it means that no DKIM line is expected.
            if (m.Label.empty() || m.Number == 0)
                throw EzuException("'" + value + "' is not LABEL:NUMBER:DKIM-PREFIX");
            options.Messages.push_back(std::move(m));
        } else if (a == QLatin1String("--accept-certificate")) {
            options.AcceptedFingerprint = NormalFingerprint(value);
            // A SHA-256 digest has 32 bytes, hence 64 hex digits once the colons are gone.
            if (options.AcceptedFingerprint.size() != 64 ||
                !std::all_of(options.AcceptedFingerprint.begin(), options.AcceptedFingerprint.end(),
                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                throw EzuException("'" + value + "' is not a SHA-256 fingerprint");
        } else {
            throw EzuException("unknown argument '" + a.toStdString() + "'");
        }
    }
    // Checked after the loop, so --check may stand anywhere among the arguments.
    if (!check) throw EzuException("--check is missing");
    if (options.Connections.empty()) throw EzuException("no --connect given");
    return options;
}

// The form and the stream are held by reference and must outlive the check.
TzuReaderCheck::TzuReaderCheck(TForm1& form, TzuCheckOptions options, std::ostream& out)
    : fForm(form), fOptions(std::move(options)), fOut(out) {}

// An exception derived from std::exception fails the step instead of ending the run; `seen` is
// printed only when the step held.
bool TzuReaderCheck::Step(const std::string& name,
                          const std::function<std::string(std::string& seen)>& body) {
    std::string seen;
    std::string why;
    try {
        why = body(seen);
    } catch (const std::exception& e) {
        why = OneLine(e.what());
    }
    // std::endl flushes, so the report is complete up to this step even if a later one hangs.
    if (why.empty())
        fOut << "check: " << name << " ok" << (seen.empty() ? "" : ": ") << seen << std::endl;
    else
        fOut << "check: " << name << " failed: " << why << std::endl;
    return why.empty();
}

// Returns false only if the window is still busy when the time is up. The state is polled every 10
// ms from a nested event loop, which lets the window's own timers and sockets go on working.
bool TzuReaderCheck::WaitIdle() {
    if (fForm.Idle()) return true;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    bool idle = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        idle = fForm.Idle();
        if (idle || elapsed.elapsed() > kStepTimeoutMs) loop.quit();
    });
    tick.start(10);
    loop.exec();
    return idle;
}

// `mark` is the size of fDialogs before the step acted. Several dialogs are joined with " / ".
std::string TzuReaderCheck::Failure(std::size_t mark) const {
    std::string text;
    for (std::size_t i = mark; i < fDialogs.size(); ++i)
        text += (text.empty() ? "" : " / ") + fDialogs[i];
    if (text.empty()) text = OneLine(fForm.lblStatus->text().toStdString());
    // Must never be empty: Step takes an empty text for success.
    return text.empty() ? "no reason shown" : text;
}

// A failed login ends the connection at once, as nothing after it could work. A folder that does
// not open skips the messages but still logs out.
bool TzuReaderCheck::RunConnection(const TzuCheckOptions::TConnection& connection) {
    const bool loggedIn = Step("login " + connection.Mode, [&](std::string& seen) -> std::string {
        const std::size_t mark = fDialogs.size();
        fForm.edtServer->setText(QString::fromStdString(connection.Server));
        fForm.edtPort->setText(QString::number(connection.Port));
        fForm.cbUseTLS->setChecked(connection.Mode == "tls");
        // The click waits inside for the login and the folder listing.
        fForm.btnLogin->click();
        if (!WaitIdle()) return "timed out";
        // A session that is active is not enough: a dialog shown along the way, say while listing
        // the folders, fails the step as well.
        if (!fForm.zuImap->Active() || fDialogs.size() > mark) return Failure(mark);
        seen = OneLine(fForm.lblStatus->text().toStdString());
        return {};
    });
    if (!loggedIn) return false;
    bool held = true;
    // `&=` does not short-circuit, so the step runs and is reported whatever came before.
    held &= Step("folders", [&](std::string& seen) -> std::string {
        int count = 0;
        // The iterator visits nested folders too, not just the top level.
        for (QTreeWidgetItemIterator it(fForm.tvFolders); *it; ++it) ++count;
        if (count == 0) return "the tree is empty";
        seen = std::to_string(count) + " folders";
        return {};
    });
    const bool opened = Step("open " + fOptions.Folder, [&](std::string& seen) -> std::string {
        QTreeWidgetItem* folder = nullptr;
        for (QTreeWidgetItemIterator it(fForm.tvFolders); *it && !folder; ++it)
            if (fForm.GetFolderPath(*it) == fOptions.Folder) folder = *it;
        if (!folder) return "no such folder in the tree";
        const std::size_t mark = fDialogs.size();
        fForm.tvFolders->setCurrentItem(folder);
        // Choosing the folder is all the step does; the window does the opening, and the rows may
        // be counted only after it has finished.
        if (!WaitIdle()) return "timed out";
        if (fDialogs.size() > mark) return Failure(mark);
        const int rows = fForm.lvMessages->topLevelItemCount();
        const int exists = fForm.zuImap->CurrentMailBox().ExistsMessages;
        // Compares what the list shows with the count the server gave for the mailbox, so a
        // listing cut short is noticed.
        if (rows != exists)
            return std::to_string(rows) + " rows for " + std::to_string(exists) + " messages";
        seen = std::to_string(rows) + " messages";
        return {};
    });
    held &= opened;
    for (const TzuCheckOptions::TMessage& m : fOptions.Messages) {
        if (!opened) break;
        const bool shown = Step("message " + m.Label, [&](std::string& seen) -> std::string {
            QTreeWidgetItem* row = nullptr;
            // Looks the row up by the number stored with it, not by its position, so the order of
            // the list does not matter.
            for (int i = 0; i < fForm.lvMessages->topLevelItemCount() && !row; ++i)
                if (fForm.lvMessages->topLevelItem(i)->data(0, TForm1::kNumberRole).toInt() ==
                    m.Number)
                    row = fForm.lvMessages->topLevelItem(i);
            if (!row) return "no message " + std::to_string(m.Number) + " in the list";
            const std::size_t mark = fDialogs.size();
            fForm.lvMessages->setCurrentItem(row);
            if (!WaitIdle()) return "timed out";
            if (fDialogs.size() > mark) return Failure(mark);
            if (fForm.memBody->toPlainText().isEmpty()) return "the view shows no text";
            seen = OneLine(fForm.edtSubject->text().toStdString());
            return {};
        });
        held &= shown;
        // Without the message on view its DKIM line would prove nothing, so that step is left out.
        if (!shown) continue;
        held &= Step("dkim " + m.Label, [&](std::string& seen) -> std::string {
            // isHidden reports whether the label itself was hidden; isVisible would also be false
            // when a parent is not shown.
            const std::string line = fForm.lblDkim->isHidden()
                                         ? std::string()
                                         : OneLine(fForm.lblDkim->text().toStdString());
            // An empty prefix needs its own case, since every text starts with an empty one.
            // Otherwise rfind from position 0 tests only the start of the line.
            const bool matches =
                m.DkimPrefix.empty() ? line.empty() : line.rfind(m.DkimPrefix, 0) == 0;
            if (!matches)
                return (line.empty() ? std::string("no DKIM line") : line) + " (expected " +
                       (m.DkimPrefix.empty() ? std::string("none") : m.DkimPrefix) + ")";
            seen = line.empty() ? "no DKIM line" : line;
            return {};
        });
    }
    // Runs even if earlier steps failed, so that the next connection starts from a closed session.
    held &= Step("logout " + connection.Mode, [&](std::string&) -> std::string {
        const std::size_t mark = fDialogs.size();
        fForm.btnLogout->click();
        if (!WaitIdle()) return "timed out";
        if (fForm.zuImap->Active()) return "still connected";
        if (fDialogs.size() > mark) return Failure(mark);
        return {};
    });
    return held;
}

int TzuReaderCheck::Run() {
    // Nobody is there to answer: a question gets No, as a careful user would
    // answer one about an unknown certificate, and every dialog is reported.
    TzuMessageDlgHook previous = SetMessageDlgHook([this](const TzuMessageDlgRequest& r) {
        fDialogs.push_back(OneLine(r.Text));
        // Dialogs without a Yes button only inform and are answered with OK.
        return (r.Buttons & mbYes) ? mrNo : mrOk;
    });
    // A copy of the window's own handler, both to pass other certificates on to it and to restore
    // it afterwards.
    auto formVerify = fForm.zuImap->OnVerifyServer;
    fForm.zuImap->OnVerifyServer =
        [this, formVerify](TzuObject* sender, TzuCertificate& certificate,
                           const std::string& statusText, int statusCode, bool& verified) {
            if (!verified && !fOptions.AcceptedFingerprint.empty() &&
                NormalFingerprint(CertificateFingerprint(certificate)) ==
                    fOptions.AcceptedFingerprint) {
                // Returning here skips the window's handler and so its question; a dialog would be
                // recorded and fail the login step.
                verified = true;
                return;
            }
            if (formVerify) formVerify(sender, certificate, statusText, statusCode, verified);
        };
    bool held = true;
    // Later connections are tried even after one has failed.
    for (const TzuCheckOptions::TConnection& c : fOptions.Connections) held &= RunConnection(c);
    // Both hooks capture this object and would point to a dead one if they stayed in place after
    // the check is gone.
    fForm.zuImap->OnVerifyServer = formVerify;
    SetMessageDlgHook(std::move(previous));
    fOut << "check: " << (held ? "all steps ok" : "some steps failed") << std::endl;
    return held ? 0 : 1;
}

}  // namespace zu
