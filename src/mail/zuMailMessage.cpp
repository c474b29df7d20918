#include "mail/zuMailMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "base/zuAscii.h"
#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "mail/zuMailDate.h"
#include "mail/zuMailHeader.h"
#include "mail/zuMimeSupport.h"
#include "text/zuStringsUtils.h"
#include "text/zuTextUtils.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

namespace zu {

using namespace detail;

// ---------------------------------------------------------------------------
// TzuMailMessage

TzuMailMessage::TzuMailMessage(TzuComponent* aOwner)
    : TzuComponent(aOwner), fBodies(this), fToList(this), fCCList(this), fBCCList(this) {
    auto changed = [this](TzuObject*) { Changed(); };
    fReferences.OnChange = changed;
    fNewsGroups.OnChange = changed;
    fExtraFields.OnChange = changed;
    fFrom.OnChanged = changed;
    fToList.OnChanged = changed;
    fCCList.OnChanged = changed;
    fBCCList.OnChanged = changed;
    FillKnownFields();
    ResetToDefaults();
}

TzuMailMessage::~TzuMailMessage() {
    // Members going away must not report back into a message half destroyed.
    fBodies.SetOwnerMessage(nullptr);
    fBodies.fHolder = nullptr;
    fFrom.OnChanged = nullptr;
    fToList.OnChanged = fCCList.OnChanged = fBCCList.OnChanged = nullptr;
    fReferences.OnChange = fNewsGroups.OnChange = fExtraFields.OnChange = nullptr;
}

TzuMailMessage& TzuMailMessage::Outermost() {
    return fOuter ? fOuter->Outermost() : *this;
}

void TzuMailMessage::FillKnownFields() {
    for (std::string_view name : {"Content-Type",
                                  "Content-Disposition",
                                  "Content-Transfer-Encoding",
                                  "From",
                                  "To",
                                  "Cc",
                                  "Bcc",
                                  "Subject",
                                  "Date",
                                  "Importance",
                                  "X-Priority",
                                  "X-MSMail-Priority",
                                  "X-MimeOLE",
                                  "X-Mailer",
                                  "Reply-To",
                                  "In-Reply-To",
                                  "Disposition-Notification-To",
                                  "Message-ID",
                                  "MIME-Version",
                                  "Newsgroups",
                                  "References"})
        if (fKnownFields.IndexOf(name) < 0) fKnownFields.Add(std::string(name));
}

void TzuMailMessage::ResetToDefaults() {
    BeginUpdate();
    fBoundary.clear();
    fSubject.clear();
    fFrom.Clear();
    fToList.Clear();
    fCCList.Clear();
    fBCCList.Clear();
    fPriority = TzuMessagePriority::mpNormal;
    fDate = NowLocal();
    fTimeZoneBias = LocalBias();
    fBodies.Clear();
    fMessageFormat = TzuMessageFormat::mfNone;
    fContentType = "text/plain";
    fContentSubType.clear();
    fMimeOLE.clear();
    fMailer.clear();
    fMessageID.clear();
    fInReplyTo.clear();
    fReplyTo.clear();
    fReferences.Clear();
    fNewsGroups.Clear();
    fExtraFields.Clear();
    fReadReceiptTo.clear();
    fListUnsubscribe.clear();
    fContentDisposition.clear();
    fRawHeader.Clear();
    fReceivedBytes.reset();
    fBodyStart = 0;
    fPartCount = 0;
    fCharSet = "iso-8859-1";
    fEncoding = fHeaderEncoding = TzuEncodeMethod::cmNone;
    EndUpdate();
}

void TzuMailMessage::Clear() {
    BeginUpdate();
    const std::string charSet = fConfiguredCharSet;
    const TzuEncodeMethod encoding = fEncoding, headerEncoding = fHeaderEncoding;
    ResetToDefaults();
    fCharSet = charSet;
    fEncoding = encoding;
    fHeaderEncoding = headerEncoding;
    EndUpdate();
}

void TzuMailMessage::EndUpdate() {
    if (fUpdateCount > 0) --fUpdateCount;
    Changed();
}

void TzuMailMessage::Changed() {
    if (IsDestroying() || IsLoading() || fUpdateCount > 0) return;
    fBodyText.Clear();
    fAttachmentList.Reset();
    fImageList.Reset();
    DoChanged();
}

void TzuMailMessage::DoChanged() {
    if (OnChanged) OnChanged(this);
}

void TzuMailMessage::SetDkim(TzuMessageVerifier* value) {
    if (fDkim == value) return;
    if (fDkim) fDkim->RemoveFreeNotification(this);
    fDkim = value;
    if (fDkim) fDkim->FreeNotification(this);
}

void TzuMailMessage::Notification(TzuComponent* aComponent, TzuOperation operation) {
    TzuComponent::Notification(aComponent, operation);
    if (operation == TzuOperation::opRemove && aComponent == fDkim) fDkim = nullptr;
}

void TzuMailMessage::Loaded() {
    TzuComponent::Loaded();
    Changed();
}

bool TzuMailMessage::IsMultipart() const {
    return fBodies.Count() > 1 || StartsWithIgnoreCase(fContentType, "multipart/");
}

TzuEncodeMethod TzuMailMessage::GetEffectiveHeaderEncoding() const {
    return fHeaderEncoding == TzuEncodeMethod::cmNone ? fEncoding : fHeaderEncoding;
}

std::unique_ptr<TzuMailHeaderFieldList> TzuMailMessage::CreateFieldList() const {
    return std::make_unique<TzuMailHeaderFieldList>(fCharSet, fCharsPerLine,
                                                    GetEffectiveHeaderEncoding());
}

void TzuMailMessage::GenerateBoundary() {
    const std::uint64_t tick = TickCount();
    fBoundary = "Mark=_" + std::to_string(tick) + std::to_string(tick / 2) +
                std::to_string(PseudoRandom(1000));
}

// --- setters -------------------------------------------------------------------

void TzuMailMessage::StoreCharSet(std::string value) {
    if (AsciiEqualsIgnoreCase(value, "iso-2022-jp")) {
        fCharSet = "iso-2022-jp";
        fEncoding = TzuEncodeMethod::cm8Bit;
        fAllowESC = true;
        Changed();
        return;
    }
    SetValue(fCharSet, std::move(value));
}

void TzuMailMessage::SetCharSet(std::string value) {
    fConfiguredCharSet = AsciiEqualsIgnoreCase(value, "iso-2022-jp") ? "iso-2022-jp" : value;
    StoreCharSet(std::move(value));
}

void TzuMailMessage::SetSubject(std::string value) {
    SetValue(fSubject, std::move(value));
}
void TzuMailMessage::SetPriority(TzuMessagePriority value) {
    SetValue(fPriority, value);
}
void TzuMailMessage::SetDate(TDateTime value) {
    fTimeZoneBias = LocalBias();
    SetValue(fDate, value);
}
void TzuMailMessage::SetContentType(std::string value) {
    SetValue(fContentType, std::move(value));
}
void TzuMailMessage::SetContentSubType(std::string value) {
    SetValue(fContentSubType, std::move(value));
}
void TzuMailMessage::SetContentDisposition(std::string value) {
    SetValue(fContentDisposition, std::move(value));
}
void TzuMailMessage::SetMessageFormat(TzuMessageFormat value) {
    SetValue(fMessageFormat, value);
}
void TzuMailMessage::SetEncoding(TzuEncodeMethod value) {
    SetValue(fEncoding, value);
}
void TzuMailMessage::SetHeaderEncoding(TzuEncodeMethod value) {
    SetValue(fHeaderEncoding, value);
}
void TzuMailMessage::SetMimeOLE(std::string value) {
    SetValue(fMimeOLE, std::move(value));
}
void TzuMailMessage::SetMailer(std::string value) {
    SetValue(fMailer, std::move(value));
}
void TzuMailMessage::SetReplyTo(std::string value) {
    SetValue(fReplyTo, std::move(value));
}
void TzuMailMessage::SetReadReceiptTo(std::string value) {
    SetValue(fReadReceiptTo, std::move(value));
}
void TzuMailMessage::SetMessageID(std::string value) {
    SetValue(fMessageID, std::move(value));
}
void TzuMailMessage::SetInReplyTo(std::string value) {
    SetValue(fInReplyTo, std::move(value));
}
void TzuMailMessage::SetListUnsubscribe(std::string value) {
    SetValue(fListUnsubscribe, std::move(value));
}
void TzuMailMessage::SetCharsPerLine(int value) {
    SetValue(fCharsPerLine, value);
}
void TzuMailMessage::SetAllowESC(bool value) {
    SetValue(fAllowESC, value);
}
void TzuMailMessage::SetUseHeaderEncodingExtensions(bool value) {
    SetValue(fUseHeaderEncodingExtensions, value);
}
void TzuMailMessage::SetErrorProcessing(TzuMessageErrorProcessing value) {
    SetValue(fErrorProcessing, value);
}
void TzuMailMessage::SetMaxNestingDepth(int value) {
    SetValue(fMaxNestingDepth, std::clamp(value, 1, kMaxNestingDepthLimit));
}
void TzuMailMessage::SetMaxPartCount(int value) {
    SetValue(fMaxPartCount, std::max(value, 1));
}

// --- events ----------------------------------------------------------------------

void TzuMailMessage::DoSaveAttachment(TzuAttachmentBody* body, std::string& fileName,
                                      std::unique_ptr<TzuStream>& data, bool& handled) {
    if (OnSaveAttachment) OnSaveAttachment(this, body, fileName, data, handled);
}
void TzuMailMessage::DoLoadAttachment(TzuAttachmentBody* body, std::string& fileName,
                                      std::unique_ptr<TzuStream>& data, bool& handled) {
    if (OnLoadAttachment) OnLoadAttachment(this, body, fileName, data, handled);
}
void TzuMailMessage::DoAttachmentSaved(TzuAttachmentBody* body, const std::string& fileName,
                                       TzuStream& data) {
    if (OnAttachmentSaved) OnAttachmentSaved(this, body, fileName, data);
}
void TzuMailMessage::DoDataAdded(TzuMessageBody* body, TzuStream& data) {
    if (OnDataAdded) OnDataAdded(this, body, data);
}
void TzuMailMessage::DoEncodingProgress(TzuMessageBody* body, std::int64_t bytesProceed,
                                        std::int64_t totalBytes) {
    if (OnEncodingProgress) OnEncodingProgress(this, body, bytesProceed, totalBytes);
}

// --- reading the text -----------------------------------------------------------

namespace {

const TzuTextBody* FindTextBody(const TzuMessageBodies& bodies, std::string_view type) {
    for (const auto& body : bodies) {
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(body.get())) {
            if (const TzuTextBody* found = FindTextBody(mp->GetBodies(), type)) return found;
        } else if (auto* text = dynamic_cast<const TzuTextBody*>(body.get())) {
            if (type.empty() || AsciiEqualsIgnoreCase(text->ContentType(), type)) return text;
        }
    }
    return nullptr;
}

// The body's lines read as views: its text needs no list of its own for this.
void AddLines(const TzuTextBody& text, TzuStringList& target) {
    target.Reserve(static_cast<std::size_t>(target.Count() + text.LineCount()));
    for (int i = 0; i < text.LineCount(); ++i) target.Add(std::string(text.Line(i)));
}

bool CollectTextBodies(const TzuMessageBodies& bodies, std::string_view type,
                       TzuStringList& target) {
    bool found = false;
    for (const auto& body : bodies) {
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(body.get())) {
            found = CollectTextBodies(mp->GetBodies(), type, target) || found;
        } else if (auto* text = dynamic_cast<const TzuTextBody*>(body.get())) {
            if (type.empty() || AsciiEqualsIgnoreCase(text->ContentType(), type)) {
                AddLines(*text, target);
                found = true;
            }
        }
    }
    return found;
}

}  // namespace

const TzuStringList& TzuMailMessage::GetBodyText() {
    fBodyText.Clear();
    if (const TzuTextBody* html = FindTextBody(fBodies, "text/html")) {
        AddLines(*html, fBodyText);
        return fBodyText;
    }
    const bool found = CollectTextBodies(fBodies, "text/plain", fBodyText);
    const bool blank = std::all_of(fBodyText.begin(), fBodyText.end(),
                                   [](const std::string& line) { return Trim(line).empty(); });
    if (!found || blank) CollectTextBodies(fBodies, "", fBodyText);
    return fBodyText;
}

// --- the attachments and images ------------------------------------------------

namespace {

// Every body in the order it stands in the message, nested ones included;
// without recursion, as nesting may run deep.
template <class F>
void ForEachBody(const TzuMessageBodies& bodies, F&& f) {
    std::vector<std::pair<const TzuMessageBodies*, int>> stack{{&bodies, 0}};
    while (!stack.empty()) {
        const TzuMessageBodies* list = stack.back().first;
        const int index = stack.back().second++;
        if (index >= list->Count()) {
            stack.pop_back();
            continue;
        }
        TzuMessageBody& body = (*list)[index];
        f(body);
        if (auto* mp = dynamic_cast<TzuMultipartBody*>(&body))
            stack.push_back({&mp->GetBodies(), 0});
    }
}

}  // namespace

const TzuAttachmentList& TzuMailMessage::GetAttachmentList() {
    if (!fAttachmentList.IsCurrent()) {
        std::vector<TzuAttachmentBody*> found;
        ForEachBody(fBodies, [&found](TzuMessageBody& body) {
            auto* attachment = dynamic_cast<TzuAttachmentBody*>(&body);
            if (attachment && !dynamic_cast<TzuImageBody*>(attachment)) found.push_back(attachment);
        });
        fAttachmentList.Build(std::move(found), &Outermost().fBodiesGeneration);
    }
    return fAttachmentList;
}

const TzuImageList& TzuMailMessage::GetImageList() {
    if (!fImageList.IsCurrent()) {
        std::vector<TzuImageBody*> found;
        ForEachBody(fBodies, [&found](TzuMessageBody& body) {
            if (auto* image = dynamic_cast<TzuImageBody*>(&body)) found.push_back(image);
        });
        fImageList.Build(std::move(found), &Outermost().fBodiesGeneration);
    }
    return fImageList;
}

TzuStream& TzuMailMessage::DataStream() {
    TzuMailMessage& outer = Outermost();
    if (!outer.fDataStream)
        outer.fDataStream = std::make_unique<TzuPartDataStream>(outer.fCurrentPart);
    return *outer.fDataStream;
}

// --- writing the bodies -----------------------------------------------------------

void TzuMailMessage::AssignContentType(TzuMailHeaderFieldList& L) {
    if (fMessageFormat == TzuMessageFormat::mfUUencode) return;
    const std::string type(Trim(fContentType));
    if (IsMultipart()) {
        L.AddField("Content-Type", type.empty() ? "multipart/mixed" : type);
        if (!fContentSubType.empty()) L.AddQuotedFieldItem("Content-Type", "type", fContentSubType);
        L.AddQuotedFieldItem("Content-Type", "boundary", fBoundary);
    } else {
        L.AddField("Content-Type", type.empty() ? "text/plain" : type);
        if (!fCharSet.empty()) L.AddQuotedFieldItem("Content-Type", "charset", fCharSet);
    }
}

void TzuMailMessage::BuildBodies(TzuStringList& lines) {
    if (fBoundary.empty()) GenerateBoundary();
    const bool uu = fMessageFormat == TzuMessageFormat::mfUUencode;
    const bool multipart = IsMultipart();
    for (const auto& item : fBodies) {
        TzuMessageBody& body = *item;
        if (!uu && multipart) {
            lines.Add("--" + fBoundary);
            TzuMailHeaderFieldList L(fCharSet, fCharsPerLine, GetEffectiveHeaderEncoding());
            L.Parse(lines.Count(), lines);
            body.AssignHeader(L);
            lines.Add("");
        }
        auto* attachment = dynamic_cast<TzuAttachmentBody*>(&body);
        if (uu && attachment) lines.Add("begin 644 " + BaseName(attachment->FileName()));
        if (std::unique_ptr<TzuMemoryStream> data = body.GetEncodedData()) {
            TzuStringsUtils loader(lines);
            loader.OnProgress = [this, &body](TzuObject*, std::int64_t done, std::int64_t total) {
                DoEncodingProgress(&body, done, total);
            };
            loader.LoadStrings(*data);
        }
        if (uu && attachment) lines.Add("end");
        if (multipart) lines.Add("");
    }
    if (!uu && multipart) lines.Add("--" + fBoundary + "--");
}

}  // namespace zu
