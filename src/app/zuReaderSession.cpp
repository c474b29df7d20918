#include "app/zuReaderSession.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "app/zuListingFacts.h"
#include "base/zuException.h"
#include "base/zuScope.h"
#include "imap/zuImapError.h"
#include "net/zuCertificate.h"

namespace zu {

int StrToInt(const std::string& text) {
    auto fail = [&]() -> int {
        throw EzuConvertError("'" + text + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return fail();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return fail();
        value = value * base + digit;
        if (value > std::int64_t{std::numeric_limits<int>::max()} + 1) return fail();
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return fail();
    return static_cast<int>(value);
}

namespace {

template <typename F, typename... A>
void Report(const F& event, A&&... args) {
    if (event) event(std::forward<A>(args)...);
}

}  // namespace

// What the session is doing while it waits: the window says it and shows the
// wait, and an error that comes is told in the activity's words.
class TzuReaderSession::TWait {
  public:
    TWait(TzuReaderSession& session, TzuActivity activity, const std::string& status,
          std::string subject = {}, bool progress = false)
        : fSession(session), fProgress(progress) {
        session.fContext.Activity = activity;
        session.fContext.Subject = std::move(subject);
        session.Status(status);
        Report(session.OnWaitBegin, progress);
    }
    ~TWait() { Report(fSession.OnWaitEnd, fProgress); }
    TWait(const TWait&) = delete;
    TWait& operator=(const TWait&) = delete;

  private:
    TzuReaderSession& fSession;
    bool fProgress;
};

TzuReaderSession::TzuReaderSession() : Imap(new TzuImap4()) {
    Imap->SetName("zuImap");
    Imap->OnVerifyServer = [this](TzuObject*, TzuCertificate& aCertificate,
                                  const std::string& aStatusText, int aStatusCode,
                                  bool& aVerified) {
        VerifyServer(aCertificate, aStatusText, aStatusCode, aVerified);
    };
    // Every signature is checked and shown; none stops a message from showing,
    // nor does a name server that is slow to give its keys: the message is
    // shown as it loads and checked after.
    Dkim.SetName("zuDkim");
    Dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    MailMessage.SetDkim(&DeferredDkim);
    // The attachments of the message on view are kept decoded, to be saved.
    MailMessage.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                                      std::unique_ptr<TzuStream>& aData, bool& handled) {
        aData = std::make_unique<TzuMemoryStream>();
        handled = true;
    };
    MailMessage.OnAttachmentSaved = [this](TzuObject*, TzuAttachmentBody* aBody,
                                           const std::string& aFileName, TzuStream& aData) {
        TzuShownAttachment a;
        a.FileName = aFileName;
        a.ContentType = aBody->ContentType();
        if (auto* memory = dynamic_cast<TzuMemoryStream*>(&aData)) a.Data = memory->View();
        fAttachments.push_back(std::move(a));
    };
}

TzuReaderSession::~TzuReaderSession() = default;

void TzuReaderSession::Status(const std::string& text) {
    Report(OnStatus, text);
}

bool TzuReaderSession::Login(TzuLoginRequest request) {
    // A second click while the first Login still waits would start a second
    // exchange under it: refused with the client's own busy error.
    if (fLoggingIn || fBrowsing) RaiseImap4Error(zuImapBusy);
    fLoggingIn = true;
    fCancelled = false;
    Report(OnStateChanged);
    const TzuScopeExit done([this] {
        fLoggingIn = false;
        Report(OnStateChanged);
        // What the tree or the list asked for meanwhile.
        if (fFolderChangePending || fMessageClickPending) QueueBrowse();
    });
    CertificateAccepted = false;
    AcceptedCertificate.clear();
    fContext = {};
    fContext.Activity = TzuActivity::acLogin;
    fContext.Server = request.Server;
    Imap->SetServer(request.Server);
    const int port = StrToInt(request.Port);
    fContext.Port = port;
    Imap->SetPort(port);
    Imap->SetUseTLS(request.UseTLS ? TzuClientTlsMode::ctAutomatic : TzuClientTlsMode::ctNone);
    // The automatic mode starts TLS after the greeting on the IMAP port only.
    fContext.ImplicitTls = request.UseTLS && port != 143;
    Imap->SetUserName(request.UserName);
    Imap->SetPassword(std::move(request.Password));
    // A token means SASL whatever UseSasl says (the component's rule), so it
    // is set last.
    Imap->SetAuthorization(TzuSecret());
    Imap->SetUseSasl(request.UseSasl);
    Imap->SetSaslOnly(request.SaslOnly);
    Imap->SetAuthorization(std::move(request.Authorization));
    if (request.ApplyProxy)
        request.ApplyProxy(Imap->FirewallSettings());
    else
        Imap->FirewallSettings().Reset();
    fContext.ProxyServer = Imap->FirewallSettings().Server();
    fContext.ProxyPort = Imap->FirewallSettings().Port();
    {
        TWait wait(*this, TzuActivity::acLogin, "Logging in to " + request.Server + " ...");
        Imap->Open();
    }
    // A Logout while the login waited has closed the session again.
    if (!Imap->Active()) return false;
    Report(OnLoggedIn, request);
    {
        TWait wait(*this, TzuActivity::acListFolders, "Listing the folders ...");
        FillFolders();
    }
    Status("Logged in to " + request.Server + " as " + request.UserName);
    return true;
}

void TzuReaderSession::CancelWaits() {
    if (fLoggingIn || fBrowsing) fCancelled = true;
    CancelVerdict();
}

void TzuReaderSession::Logout() {
    CancelWaits();
    Imap->Close();
    ClearFolders();
    // Whether or not clearing the tree reported a change of choice.
    ClearList();
    Report(OnStateChanged);
    Status("Not connected");
}

std::set<std::string> TzuReaderSession::NoSelectWireNames() {
    std::set<std::string> names;
    const TzuStringList& lines = Imap->ResponseLines();
    const auto& literals = Imap->ResponseLiterals();
    // Literals come in the order of the lines that announced them.
    std::size_t next = 0;
    for (int i = 0; i < lines.Count(); ++i) {
        if (!ListLineIsNoSelect(lines[i])) continue;
        while (next < literals.size() && literals[next].LineIndex < i) ++next;
        const bool hasLiteral = next < literals.size() && literals[next].LineIndex == i;
        const std::string literal =
            hasLiteral ? std::string(literals[next].Data.View()) : std::string();
        char separator = '\0';
        names.insert(ParseListLineWireName(lines[i], separator, hasLiteral ? &literal : nullptr));
    }
    return names;
}

void TzuReaderSession::FillFolders() {
    fFolderTree.Clear();
    Report(OnFoldersListing);
    std::vector<TzuImapMailBox> boxes;
    Imap->GetMailBoxes(boxes);
    const std::set<std::string> noSelect = NoSelectWireNames();
    for (const TzuImapMailBox& box : boxes)
        fFolderTree.Add(box.Name, Imap->MailBoxSeparator(), noSelect.contains(box.WireName),
                        box.WireName);
    Report(OnFoldersListed);
}

std::vector<const TzuFolderTree::TNode*> TzuReaderSession::AddFolder(const std::string& name,
                                                                     bool noSelect,
                                                                     const std::string& wireName) {
    return fFolderTree.Add(name, Imap->MailBoxSeparator(), noSelect, wireName);
}

void TzuReaderSession::ClearFolders() {
    // The window lets go of the nodes before they go.
    Report(OnFoldersCleared);
    fFolderTree.Clear();
}

std::string TzuReaderSession::FolderPath(const TzuFolderTree::TNode* node) const {
    return TzuFolderTree::Path(node, Imap->MailBoxSeparator());
}

void TzuReaderSession::QueueBrowse() {
    if (fBrowseQueued) return;
    fBrowseQueued = true;
    if (OnQueueBrowse)
        OnQueueBrowse();
    else
        RunQueued();
}

void TzuReaderSession::RunQueued() {
    fBrowseQueued = false;
    Browse();
}

void TzuReaderSession::Browse() {
    // The running login or browse takes the requests up when it is done.
    if (fBrowsing || fLoggingIn) return;
    fBrowsing = true;
    fCancelled = false;
    const TzuScopeExit done([this] {
        fBrowsing = false;
        fFolderChangePending = fMessageClickPending = false;
    });
    while (fFolderChangePending || fMessageClickPending) {
        if (fFolderChangePending) {
            fFolderChangePending = false;
            ChangeFolder();
        } else {
            fMessageClickPending = false;
            ShowCurrentMessage();
        }
    }
}

void TzuReaderSession::FolderChosen() {
    // The view is about to show another folder's message, or none.
    CancelVerdict();
    fFolderChangePending = true;
    QueueBrowse();
}

void TzuReaderSession::MessageChosen() {
    // Another message chosen while the key look-ups of the one on view wait:
    // they end, and it is fetched at once. The same one again changes nothing.
    if (fVerdictPending && (!CurrentMessage || CurrentMessage() != fShownMessage)) CancelVerdict();
    fMessageClickPending = true;
    QueueBrowse();
}

void TzuReaderSession::ClearList() {
    Report(OnListCleared);
    ++fListGeneration;
    ClearMessageView();
}

void TzuReaderSession::ClearMessageView() {
    fShownMessage = 0;
    fAttachments.clear();
    Report(OnClearMessage);
}

void TzuReaderSession::ChangeFolder() {
    const TzuFolderTree::TNode* folder = CurrentFolder ? CurrentFolder() : nullptr;
    if (Imap->Active() && folder) {
        const std::string path = FolderPath(folder);
        if (!folder->CanOpen()) {
            ClearList();
            Status("\"" + path + "\" holds other folders only");
            return;
        }
        TWait wait(*this, TzuActivity::acOpenFolder, "Opening " + path + " ...", path);
        try {
            // By the name the server listed: two folders may read alike.
            Imap->SelectMailBox(TzuImapMailBox{path, folder->WireName});
        } catch (...) {
            // The rows of the previous folder are no longer the selected one's.
            ClearList();
            throw;
        }
    }
    FillMessages();
}

TzuMessageRowFacts TzuReaderSession::RowFacts(int number, bool unread, std::int64_t size) const {
    TzuMessageRowFacts row;
    row.Number = number;
    row.Unread = unread;
    row.Subject = MailMessage.Subject();
    row.From = MailMessage.From().FullAddress();
    row.Date = MailMessage.Date();
    row.Size = size;
    return row;
}

void TzuReaderSession::FillMessages() {
    ClearList();
    if (!Imap->Active()) return;
    const int count = Imap->CurrentMailBox().ExistsMessages;
    const std::string folder = Imap->CurrentMailBox().Name;
    TWait wait(*this, TzuActivity::acListMessages, "Listing " + folder + " ...", {}, count > 0);
    const std::uint64_t generation = fListGeneration;
    Report(OnListProgress, 0, count);
    int listed = 0;
    std::vector<TzuMessageRowFacts> rows;
    // One listing in ranges (size, flags and header of each message) instead
    // of two round trips a row; rows appear as each range arrives.
    Imap->RetrieveHeaders(1, count, [&](std::span<const TzuImapMessageSummary> range) {
        // A folder chosen meanwhile is listed instead, or a Logout ended the
        // session: the rest of this listing is not shown.
        if (fFolderChangePending || generation != fListGeneration || !Imap->Active()) return;
        rows.clear();
        for (const TzuImapMessageSummary& s : range) {
            // Expunged since the SELECT: no row.
            if (!s.Present) continue;
            TzuImap4::LoadSummaryHeader(s, MailMessage);
            rows.push_back(RowFacts(s.Number, !(s.Flags & imfSeen), s.Size));
        }
        Report(OnRows, std::span<const TzuMessageRowFacts>(rows));
        listed += static_cast<int>(range.size());
        Report(OnListProgress, listed, count);
    });
    if (generation != fListGeneration || !Imap->Active()) return;
    Report(OnListComplete);
    Status(folder + ": " + std::to_string(count) + " messages");
}

std::optional<TzuMessageRowFacts> TzuReaderSession::MessageRow(int number) {
    const std::uint64_t generation = fListGeneration;
    Imap->RetrieveHeader(number, &MailMessage);
    // Emptied while the header came (Logout, another folder): the row is gone.
    if (generation != fListGeneration || !Imap->Active()) return std::nullopt;
    const std::int64_t size = Imap->GetMessageSize(number);
    if (generation != fListGeneration || !Imap->Active()) return std::nullopt;
    // The flags are the list's to keep.
    return RowFacts(number, false, size);
}

void TzuReaderSession::ShowCurrentMessage() {
    const int number = CurrentMessage ? CurrentMessage() : 0;
    if (!Imap->Active() || number == 0) {
        ClearMessageView();
        return;
    }
    if (number == fShownMessage) return;
    fAttachments.clear();
    DeferredDkim.Clear();
    {
        TWait wait(*this, TzuActivity::acFetchMessage,
                   "Fetching message " + std::to_string(number) + " ...", {}, true);
        try {
            Imap->RetrieveMessage(number, &MailMessage);
        } catch (...) {
            // The view must not go on showing another message than the row's.
            ClearMessageView();
            throw;
        }
    }
    TzuStringList signedLines;
    const bool isSigned = DeferredDkim.TakeSigned(signedLines);
    // Another row was chosen while this one arrived: that one is shown instead;
    // a Logout meanwhile has cut it short.
    if (fMessageClickPending || fFolderChangePending || !Imap->Active()) return;
    Dkim.Signatures().Clear();
    fShownMessage = number;
    Report(OnShowMessage, number);
    Status("Message " + std::to_string(number) + " of " +
           std::to_string(Imap->CurrentMailBox().ExistsMessages));
    if (isSigned) VerifyShownMessage(number, signedLines);
}

void TzuReaderSession::VerifyShownMessage(int number, const TzuStringList& lines) {
    fVerdictPending = true;
    fVerdictCancelled = false;
    const TzuScopeExit done([this] { fVerdictPending = false; });
    Report(OnVerdictChecking);
    const std::string from = MailMessage.From().Email();
    // The look-ups wait with the window's events running, as every network
    // wait does: the view is drawn and the user may choose another message,
    // another folder or Logout, each of which ends them (CancelVerdict).
    const auto stillShown = [&] {
        return !fVerdictCancelled && fShownMessage == number && Imap->Active();
    };
    try {
        Dkim.Verify(lines);
    } catch (...) {
        if (stillShown()) Report(OnVerdict, Dkim.Signatures(), from);
        throw;
    }
    // A verdict for a message no longer on view is no one's.
    if (!stillShown()) return;
    Report(OnVerdict, Dkim.Signatures(), from);
}

void TzuReaderSession::CancelVerdict() {
    if (!fVerdictPending || fVerdictCancelled) return;
    fVerdictCancelled = true;
    Dkim.Abort();
}

void TzuReaderSession::VerifyServer(TzuCertificate& certificate, const std::string& statusText,
                                    int statusCode, bool& verified) {
    const std::string fingerprint = certificate.FingerprintSha256();
    if (!verified)
        verified =
            CertificateAccepted && !fingerprint.empty() && fingerprint == AcceptedCertificate;
    if (verified) return;
    if (!OnAskCertificate || !OnAskCertificate(certificate, statusText, statusCode)) return;
    verified = true;
    CertificateAccepted = true;
    AcceptedCertificate = fingerprint;
}

std::optional<TzuReadableError> TzuReaderSession::ErrorText(std::exception_ptr error) const {
    // A wait the user ended has nothing to say.
    if (fCancelled) return std::nullopt;
    return ReadableError(error, fContext);
}

void TzuReaderSession::SetFileActivity(std::string path) {
    fContext.Activity = TzuActivity::acSaveAttachment;
    fContext.Subject = std::move(path);
}

}  // namespace zu
