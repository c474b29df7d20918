#include "mail/zuMessageBody.h"

#include <algorithm>
#include <cstring>

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "base/zuScope.h"
#include "mail/zuFileName.h"
#include "mail/zuMailMessage.h"
#include "mail/zuMimeSupport.h"
#include "text/zuStringsUtils.h"
#include "text/zuTextUtils.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

namespace zu {

using namespace detail;

// ---------------------------------------------------------------------------
// TzuBodyText

void detail::TzuBodyText::SetShared(std::shared_ptr<const TzuMessageBytes> bytes, int first,
                                    int last) {
    Clear();
    fShared = std::move(bytes);
    fFirst = first;
    fLineCount = std::max(last - first, 0);
    // The line end before an empty last line ends the text: it starts no line.
    if (fLineCount > 0 && fShared->Line(last - 1).empty()) --fLineCount;
    fLast = last;
}

bool detail::TzuBodyText::SetOwn(std::string& text) {
    Clear();
    if (text.size() >= UINT32_MAX) return false;
    fOwn = std::move(text);
    AppendLineStarts(fOwn, fStarts);
    fStarts.push_back(static_cast<std::uint32_t>(fOwn.size()));
    fLineCount = static_cast<int>(fStarts.size() - 1);
    return true;
}

void detail::TzuBodyText::Clear() {
    fShared.reset();
    fFirst = fLast = fLineCount = 0;
    fOwn.clear();
    fOwn.shrink_to_fit();
    fStarts.clear();
    fStarts.shrink_to_fit();
}

std::string_view detail::TzuBodyText::Line(int index) const {
    if (fShared) return fShared->Line(fFirst + index);
    const auto i = static_cast<std::size_t>(index);
    return std::string_view(fOwn).substr(
        fStarts[i], LineEndBefore(fOwn, fStarts[i], fStarts[i + 1]) - fStarts[i]);
}

std::string_view detail::TzuBodyText::Text() const {
    return fShared ? fShared->Range(fFirst, fLast) : std::string_view(fOwn);
}

namespace {

// Room for `size` bytes in a destination in memory, so decoding does not
// grow it step by step; through Reserve where the stream offers it.
template <class S>
void ReserveRoom(S& stream, std::int64_t size) {
    if constexpr (requires { stream.Reserve(size); }) {
        stream.Reserve(size);
    } else {
        const std::int64_t keep = stream.Size();
        if (size <= keep) return;
        stream.SetSize(size);
        stream.SetSize(keep);
    }
}

// The most bytes `size` bytes of data decode to.
std::int64_t DecodedBound(TzuEncodeMethod encoding, std::int64_t size) {
    switch (encoding) {
        case TzuEncodeMethod::cmBase64:
        case TzuEncodeMethod::cmUUEncode:
            return size / 4 * 3 + 3;
        default:
            return size;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzuMessageBodies

TzuMessageBodies::~TzuMessageBodies() = default;

TzuMessageBody& TzuMessageBodies::operator[](int index) const {
    if (index < 0 || index >= Count()) throw EzuRangeError("List index out of bounds");
    return *fItems[static_cast<std::size_t>(index)];
}

void TzuMessageBodies::Add(std::unique_ptr<TzuMessageBody> body) {
    body->Init();
    fItems.push_back(std::move(body));
    Restructured();
    Changed();
}

TzuAttachmentBody& TzuMessageBodies::AddAttachment(std::string fileName) {
    auto& body = AddBody<TzuAttachmentBody>();
    body.SetFileName(std::move(fileName));
    return body;
}

void TzuMessageBodies::Delete(int index) {
    if (index < 0 || index >= Count()) throw EzuRangeError("List index out of bounds");
    fItems.erase(fItems.begin() + index);
    Restructured();
    Changed();
}

void TzuMessageBodies::Clear() {
    if (fItems.empty()) return;
    fItems.clear();
    Restructured();
    Changed();
}

void TzuMessageBodies::Assign(const TzuMessageBodies& source) {
    if (&source == this) return;
    if (fOwnerMessage) fOwnerMessage->BeginUpdate();
    try {
        Clear();
        for (const auto& item : source.fItems) {
            TzuMessageBody* body = nullptr;
            if (dynamic_cast<const TzuMultipartBody*>(item.get()))
                body = &AddBody<TzuMultipartBody>();
            else if (dynamic_cast<const TzuImageBody*>(item.get()))
                body = &AddBody<TzuImageBody>();
            else if (dynamic_cast<const TzuAttachmentBody*>(item.get()))
                body = &AddBody<TzuAttachmentBody>();
            else
                body = &AddBody<TzuTextBody>();
            body->Assign(*item);
        }
    } catch (...) {
        if (fOwnerMessage) fOwnerMessage->EndUpdate();
        throw;
    }
    if (fOwnerMessage) fOwnerMessage->EndUpdate();
}

void TzuMessageBodies::Restructured() {
    if (fHolder) fHolder->BodiesRestructured();
}

void TzuMessageBodies::Changed() {
    if (fOwnerMessage) fOwnerMessage->Changed();
}

// ---------------------------------------------------------------------------
// TzuMessageBody

TzuMessageBody::TzuMessageBody(TzuMessageBodies& bodies) : fBodies(&bodies) {
    fEncoder.OnProgress = [this](TzuObject*, std::int64_t done, std::int64_t total) {
        if (auto* m = GetMessage()) m->DoEncodingProgress(this, done, total);
    };
    fExtraFields.OnChange = [this](TzuObject*) { Changed(); };
}

TzuMessageBody::~TzuMessageBody() = default;

void TzuMessageBody::Init() {
    FillKnownFields();
    Clear();
}

void TzuMessageBody::Changed() {
    if (auto* m = GetMessage()) m->Changed();
}

void TzuMessageBody::SetContentType(std::string value) {
    if (fContentType == value) return;
    fContentType = std::move(value);
    Changed();
}

void TzuMessageBody::SetEncoding(TzuEncodeMethod value) {
    if (fEncoding == value) return;
    fEncoding = value;
    Changed();
}

void TzuMessageBody::SetContentDisposition(std::string value) {
    if (fContentDisposition == value) return;
    fContentDisposition = std::move(value);
    Changed();
}

TzuEncodeMethod TzuMessageBody::GetEncoding() const {
    const TzuMailMessage* m = GetMessage();
    if (m && !m->IsMultipart() && m->Encoding() != TzuEncodeMethod::cmNone) return m->Encoding();
    return fEncoding;
}

void TzuMessageBody::AddKnownField(std::string_view name) {
    if (fKnownFields.IndexOf(name) < 0) fKnownFields.Add(std::string(name));
}

void TzuMessageBody::FillKnownFields() {
    AddKnownField("Content-Type");
    AddKnownField("Content-Transfer-Encoding");
    AddKnownField("Content-Disposition");
}

void TzuMessageBody::Clear() {
    fExtraFields.Clear();
    fContentType.clear();
    fEncoding = GetMessage() ? GetMessage()->Encoding() : TzuEncodeMethod::cmNone;
    fContentDisposition.clear();
    fRawHeader.Clear();
    fEncodedSize = fEncodedLines = fBodyStart = fHeaderStart = 0;
    fDecodedSize = 0;
}

void TzuMessageBody::Assign(const TzuMessageBody& source) {
    TzuMailMessage* m = GetMessage();
    if (m) m->BeginUpdate();
    fExtraFields.Assign(source.fExtraFields);
    fContentType = source.fContentType;
    fEncoding = source.GetEncoding();
    fContentDisposition = source.fContentDisposition;
    fRawHeader.Assign(source.fRawHeader);
    fEncodedSize = source.fEncodedSize;
    fEncodedLines = source.fEncodedLines;
    fDecodedSize = source.fDecodedSize;
    fBodyStart = source.fBodyStart;
    fHeaderStart = source.fHeaderStart;
    Changed();
    if (m) m->EndUpdate();
}

void TzuMessageBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    SetContentType(
        AsciiLowerCase(fieldList.GetFieldItem(fieldList.GetFieldValue("Content-Type"), "")));
    // A part follows its own field, never an enclosing multipart's: RFC 2045
    // allows a multipart no encoding but the identity ones, and taking one
    // given anyway for its parts would turn their text into binary.
    fEncoding = TransferEncoding(fieldList.GetFieldValue("Content-Transfer-Encoding"),
                                 TzuEncodeMethod::cmNone);
    fieldList.SetEncoding(GetEncoding());
    fContentDisposition =
        AsciiLowerCase(fieldList.GetFieldItem(fieldList.GetFieldValue("Content-Disposition"), ""));
}

void TzuMessageBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    fieldList.AddFields(fExtraFields);
}

void TzuMessageBody::RemoveTrailingCrlf(TzuStream& stream) {
    const std::int64_t size = stream.Size();
    if (size < 2) return;
    char tail[2];
    stream.SetPosition(size - 2);
    stream.ReadBuffer(tail, 2);
    if (tail[0] == '\r' && tail[1] == '\n') stream.SetSize(size - 2);
}

void TzuMessageBody::ParseData(TzuStream& stream, std::int32_t lineCount) {
    // The size as received counts the line end of the last line, which is not
    // part of the data.
    const std::int64_t received = stream.Size();
    RemoveTrailingCrlf(stream);
    ParseReceivedData(stream, lineCount, received);
}

void TzuMessageBody::ParseReceivedData(TzuStream& stream, std::int32_t lineCount,
                                       std::int64_t receivedSize) {
    std::unique_ptr<TzuStream> destination = GetDestinationStream();
    const std::int64_t size = stream.Size();
    if (CountsEncodedData() && receivedSize > 0 && lineCount > 0) {
        fEncodedSize = static_cast<std::int32_t>(std::min<std::int64_t>(receivedSize, INT32_MAX));
        fEncodedLines = lineCount;
    }
    stream.SetPosition(0);
    if (!destination) return;
    // A body that adds this data to what it holds (text around uuencoded
    // blocks) counts all of it.
    const std::int64_t before = AddsData() ? fDecodedSize : 0;
    const TzuEncodeMethod encoding = GetEncoding();
    if (DecodesInPlace() &&
        (encoding == TzuEncodeMethod::cmNone || encoding == TzuEncodeMethod::cm8Bit)) {
        // Nothing to undo: the text is read from the received bytes themselves
        // instead of from a copy of them.
        fDecodedSize = before + size;
        AfterDecode(stream);
        return;
    }
    if (auto* memory = dynamic_cast<TzuMemoryStream*>(destination.get()))
        ReserveRoom(*memory, memory->Position() + DecodedBound(encoding, size));
    DecodeData(stream, *destination);
    fDecodedSize = before + destination->Size();
    AfterDecode(*destination);
}

void TzuMessageBody::DecodeData(TzuStream& source, TzuStream& destination) {
    const TzuMailMessage* m = GetMessage();
    const auto processing = m ? m->ErrorProcessing() : TzuMessageErrorProcessing::meStop;
    fEncoder.SetErrorProcessing(processing == TzuMessageErrorProcessing::meExtractMaximumData
                                    ? TzuEncodeErrorProcessing::epContinue
                                    : TzuEncodeErrorProcessing::epStop);
    fEncoder.SetEncodeMethod(GetEncoding());
    try {
        fEncoder.Decode(source, destination);
    } catch (const EzuException&) {
        if (processing == TzuMessageErrorProcessing::meStop) throw;
        if (processing == TzuMessageErrorProcessing::meIgnore) {
            destination.SetSize(0);
            destination.SetPosition(0);
            source.SetPosition(0);
            fEncoder.SetEncodeMethod(TzuEncodeMethod::cmNone);
            fEncoder.Decode(source, destination);
        }
    }
}

void TzuMessageBody::EncodeData(TzuStream& source, TzuStream& destination) {
    if (const TzuMailMessage* m = GetMessage()) {
        fEncoder.SetAllowESC(m->AllowESC());
        fEncoder.SetCharsPerLine(m->CharsPerLine());
    }
    fEncoder.SetEncodeMethod(GetEncoding());
    fEncoder.Encode(source, destination);
}

std::unique_ptr<TzuMemoryStream> TzuMessageBody::GetEncodedData() {
    std::unique_ptr<TzuStream> source = GetSourceStream();
    if (!source) return nullptr;
    auto result = std::make_unique<TzuMemoryStream>();
    EncodeData(*source, *result);
    result->SetPosition(0);
    return result;
}

void TzuMessageBody::AfterDecode(TzuStream& stream) {
    stream.SetPosition(0);
    if (auto* m = GetMessage()) m->DoDataAdded(this, stream);
}

void TzuMessageBody::UpdateEncoding() {
    const TzuMailMessage* m = GetMessage();
    if (GetEncoding() != TzuEncodeMethod::cmNone || !m || m->IsParsing()) return;
    std::unique_ptr<TzuStream> source = GetSourceStream();
    if (!source) return;
    fEncoder.SetAllowESC(m->AllowESC());
    fEncoder.SetCharsPerLine(m->CharsPerLine());
    fEncoding = fEncoder.GetPreferredEncoding(*source);
}

// ---------------------------------------------------------------------------
// TzuTextBody

TzuTextBody::TzuTextBody(TzuMessageBodies& bodies) : TzuMessageBody(bodies) {
    fStrings.OnChange = [this](TzuObject*) {
        if (fBuildingStrings) return;
        // Changed lines are the text from now on.
        if (fHoldsText) {
            fHoldsText = false;
            fText.Clear();
        }
        UpdateEncoding();
        Changed();
    };
}

void TzuTextBody::BuildStrings() const {
    if (!fHoldsText || fStringsBuilt) return;
    const TzuRestore building(fBuildingStrings, true);
    fStrings.Clear();
    AddTextToStrings(fStrings, fText.Text(), false);
    fStringsBuilt = true;
}

TzuStringList& TzuTextBody::Strings() {
    BuildStrings();
    return fStrings;
}

const TzuStringList& TzuTextBody::Strings() const {
    BuildStrings();
    return fStrings;
}

int TzuTextBody::LineCount() const {
    return fHoldsText ? fText.LineCount() : fStrings.Count();
}

std::string_view TzuTextBody::Line(int index) const {
    if (index < 0 || index >= LineCount()) throw EzuRangeError("List index out of bounds");
    return fHoldsText ? fText.Line(index) : std::string_view(fStrings[index]);
}

std::string_view TzuTextBody::Text() const {
    if (fHoldsText) return fText.Text();
    fJoined = fStrings.Text();
    return fJoined;
}

bool TzuTextBody::AddsData() const {
    return fHoldsText || !fStrings.Empty();
}

bool TzuTextBody::IsBlank() const {
    // Line ends are trimmed too, so the text is read as one.
    if (fHoldsText) return std::all_of(fText.Text().begin(), fText.Text().end(), IsTrimmable);
    return std::all_of(fStrings.begin(), fStrings.end(),
                       [](const std::string& line) { return Trim(line).empty(); });
}

void TzuTextBody::AddText(std::string_view bytes, bool received, std::string converted) {
    if (!fHoldsText && fStrings.Empty()) {
        const TzuMessageBytes* shared = fReceived.Bytes.get();
        if (received && shared) {
            const std::string_view range = shared->Range(fReceived.First, fReceived.Last);
            if (range.data() == bytes.data() && range.size() == bytes.size()) {
                fText.SetShared(fReceived.Bytes, fReceived.First, fReceived.Last);
                fHoldsText = true;
            }
        }
        if (!fHoldsText) {
            if (received) converted.assign(bytes);
            fHoldsText = fText.SetOwn(converted);
        }
        if (fHoldsText) {
            fStringsBuilt = false;
            UpdateEncoding();
            Changed();
            return;
        }
        bytes = converted;
    } else {
        // A further piece: the text continues as lines.
        BuildStrings();
        fHoldsText = false;
        fText.Clear();
        if (!received) bytes = converted;
    }
    AddTextToStrings(fStrings, bytes, false);
}

void TzuTextBody::SetCharSet(std::string value) {
    if (fCharSet == value) return;
    fCharSet = std::move(value);
    Changed();
}

std::string TzuTextBody::GetCharSet() const {
    const TzuMailMessage* m = GetMessage();
    if (!m || m->IsMultipart()) return fCharSet;
    return m->CharSet();
}

void TzuTextBody::Clear() {
    TzuMessageBody::Clear();
    fHoldsText = false;
    fText.Clear();
    fStrings.Clear();
    fStringsBuilt = false;
    fContentType = "text/plain";
    fCharSet = GetMessage() ? GetMessage()->CharSet() : std::string();
    fLabelRead = false;
    fLabel.clear();
}

void TzuTextBody::Assign(const TzuMessageBody& source) {
    if (const auto* text = dynamic_cast<const TzuTextBody*>(&source)) {
        if (text->fHoldsText) {
            // The same text, shared where it is a range of received bytes.
            fText = text->fText;
            fHoldsText = true;
            fStringsBuilt = false;
            const TzuRestore building(fBuildingStrings, true);
            fStrings.Clear();
        } else {
            fStrings.Assign(text->fStrings);
        }
        fCharSet = text->GetCharSet();
        fLabelRead = text->fLabelRead;
        fLabel = text->fLabel;
    }
    TzuMessageBody::Assign(source);
}

void TzuTextBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    TzuMessageBody::ParseHeader(fieldList);
    if (ContentType().empty()) SetContentType("text/plain");
    fCharSet = fieldList.GetParameter(fieldList.GetFieldValue("Content-Type"), "charset");
    fLabel = std::string(Trim(fCharSet));
    fLabelRead = true;
    // A list over lines already read into UTF-8 stays in UTF-8.
    if (!IsUtf8CharSet(fieldList.CharSet()) && !GetCharSet().empty())
        fieldList.SetCharSet(GetCharSet());
}

void TzuTextBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    fieldList.AddField("Content-Type", ContentType());
    const std::string cs = GetCharSet();
    if (!ContentType().empty() && !cs.empty())
        fieldList.AddQuotedFieldItem("Content-Type", "charset", cs);
    fieldList.AddField("Content-Transfer-Encoding", EncodingName(GetEncoding()));
    TzuMessageBody::AssignHeader(fieldList);
}

std::unique_ptr<TzuStream> TzuTextBody::GetSourceStream() {
    std::string text = Strings().Text();
    if (text.size() > 2) text.resize(text.size() - 2);
    std::string cs = GetCharSet();
    if (cs.empty() && GetMessage()) cs = GetMessage()->CharSet();
    const TzuByteArray bytes = TzuTranslator::GetBytes(text, cs);
    return std::make_unique<TzuMemoryStream>(std::span<const std::uint8_t>(bytes));
}

std::string TzuTextBody::ReadingCharSet() const {
    std::string cs = fLabelRead ? fLabel : GetCharSet();
    if (!fLabelRead && cs.empty() && GetMessage()) cs = GetMessage()->CharSet();
    // Text that names no charset, names US-ASCII or names one no converter
    // knows comes mostly from scripts and forms that write UTF-8 and do not
    // say so; it is read as header fields are: valid UTF-8 as UTF-8, and only
    // the bytes of a sequence that is not as windows-1252. A legacy charset
    // that is named decides.
    if (cs.empty() || TzuTranslator::IsAsciiCharSet(cs) || !TzuTranslator::IsKnownCharSet(cs) ||
        TzuTranslator::IsUtf8CharSet(cs))
        return "utf-8";
    return cs;
}

std::unique_ptr<TzuStream> TzuTextBody::GetDestinationStream() {
    return std::make_unique<TzuMemoryStream>();
}

void TzuTextBody::AfterDecode(TzuStream& stream) {
    if (stream.Size() > 0) {
        const std::string cs = ReadingCharSet();
        // A memory stream's bytes, and the received bytes, are read where
        // they are.
        std::string copy;
        std::string_view bytes;
        if (auto* memory = dynamic_cast<TzuMemoryStream*>(&stream)) {
            bytes = memory->View();
        } else if (auto* view = dynamic_cast<detail::TzuViewStream*>(&stream)) {
            bytes = view->View();
        } else {
            copy.resize(static_cast<std::size_t>(stream.Size()));
            stream.SetPosition(0);
            stream.ReadBuffer(copy.data(), static_cast<std::int64_t>(copy.size()));
            bytes = copy;
        }
        // ASCII reads as itself in UTF-8 and in every charset that keeps
        // ASCII; such text, and valid UTF-8 where UTF-8 is meant, is used as
        // it came.
        const bool utf8 = cs == "utf-8";
        const bool asIs = IsAscii(bytes) ? utf8 || KeepsAscii(cs) : utf8 && IsUtf8Text(bytes);
        if (asIs && !copy.empty())
            AddText({}, false, std::move(copy));  // already a copy of its own
        else if (asIs)
            AddText(bytes, true, {});
        else
            AddText({}, false, DecodeWithFallback(bytes, cs));
    }
    TzuMessageBody::AfterDecode(stream);
}

// ---------------------------------------------------------------------------
// TzuAttachmentBody

TzuAttachmentBody::TzuAttachmentBody(TzuMessageBodies& bodies) : TzuMessageBody(bodies) {}

void TzuAttachmentBody::FillKnownFields() {
    TzuMessageBody::FillKnownFields();
    AddKnownField("Content-Description");
    AddKnownField("Content-ID");
}

void TzuAttachmentBody::Clear() {
    TzuMessageBody::Clear();
    fFileName.clear();
    fFromMessage = false;
    fContentType = "application/octet-stream";
    fContentID.clear();
    fContentName.clear();
}

TzuEncodeMethod TzuAttachmentBody::GetEncoding() const {
    const TzuMailMessage* m = GetMessage();
    if (m && m->MessageFormat() == TzuMessageFormat::mfUUencode) return TzuEncodeMethod::cmUUEncode;
    return TzuMessageBody::GetEncoding();
}

void TzuAttachmentBody::SetFileName(std::string value) {
    fFromMessage = false;
    if (fFileName == value) return;
    fFileName = std::move(value);
    UpdateEncoding();
    Changed();
}

void TzuAttachmentBody::SetParsedFileName(std::string value) {
    SetFileName(std::move(value));
    fFromMessage = true;
}

void TzuAttachmentBody::SetContentID(std::string value) {
    if (fContentID == value) return;
    fContentID = std::move(value);
    Changed();
}

void TzuAttachmentBody::SetContentName(std::string value) {
    if (fContentName == value) return;
    fContentName = std::move(value);
    Changed();
}

std::string TzuAttachmentBody::GenerateContentID(std::string_view name) const {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.10f", NowLocal());
    return std::string(name) + "@" + stamp + "." + std::to_string(PseudoRandom(1000));
}

std::string TzuAttachmentBody::GetMessageFileName(int startIndex,
                                                  const TzuStringList& lines) const {
    const detail::TzuLinesSource source(lines);
    const int first = std::clamp(startIndex, 0, source.Count());
    if (const TzuMailMessage* m = GetMessage())
        return AttachedMessageFileName(source, first, source.Count(), m->CharSet(),
                                       m->CharsPerLine(), m->GetEffectiveHeaderEncoding());
    return AttachedMessageFileName(source, first, source.Count(), "iso-8859-1", 76,
                                   TzuEncodeMethod::cmNone);
}

void TzuAttachmentBody::Assign(const TzuMessageBody& source) {
    if (const auto* a = dynamic_cast<const TzuAttachmentBody*>(&source)) {
        fFileName = a->fFileName;
        fFromMessage = a->fFromMessage;
        fContentID = a->fContentID;
    }
    TzuMessageBody::Assign(source);
}

void TzuAttachmentBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    TzuMessageBody::ParseHeader(fieldList);
    const std::string ct = fieldList.GetFieldValue("Content-Type");
    const std::string cd = fieldList.GetFieldValue("Content-Disposition");
    std::string name = fieldList.GetDecodedFieldItem(cd, "filename*");
    if (name.empty()) name = fieldList.GetDecodedFieldItem(cd, "filename");
    if (name.empty()) name = fieldList.GetDecodedFieldItem(ct, "filename");
    if (name.empty()) name = fieldList.GetDecodedFieldItem(ct, "name*");
    if (name.empty()) name = fieldList.GetDecodedFieldItem(ct, "name");
    if (name.empty()) {
        // A description names the file only when nothing else does.
        std::string d = Utf8(fieldList.GetDecodedFieldValue("Content-Description"));
        std::string_view t = Trim(d);
        if (!t.empty()) {
            name = std::string(t);
            if (name.size() > 3 && name[name.size() - 4] != '.')
                name = ReplaceInvalidChars(name + ".dat", "_");
        }
    }
    SetParsedFileName(SanitizeFileName(Utf8(std::move(name))));
    fContentID = WithoutAngles(fieldList.GetFieldValue("Content-ID"));
}

void TzuAttachmentBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    const TzuMailMessage* m = GetMessage();
    const bool extensions = m && m->UseHeaderEncodingExtensions();
    fieldList.AddField("Content-Type", ContentType());
    const std::string name = !fContentName.empty() ? fContentName : BaseName(fFileName);
    if (!ContentType().empty() && !name.empty()) {
        fieldList.AddEncodedFieldItem("Content-Type", "name", name);
        if (extensions) fieldList.AddEncodedFieldItem("Content-Type", "name*", name);
    }
    fieldList.AddField("Content-Transfer-Encoding", EncodingName(GetEncoding()));
    fieldList.AddField("Content-Disposition",
                       ContentDisposition().empty() ? "attachment" : ContentDisposition());
    if (!name.empty()) {
        fieldList.AddEncodedFieldItem("Content-Disposition", "filename", name);
        if (extensions) fieldList.AddEncodedFieldItem("Content-Disposition", "filename*", name);
    }
    if (!fContentID.empty()) fieldList.AddField("Content-ID", "<" + fContentID + ">");
    TzuMessageBody::AssignHeader(fieldList);
}

std::unique_ptr<TzuStream> TzuAttachmentBody::GetSourceStream() {
    std::string fileName = fFileName;
    std::unique_ptr<TzuStream> data;
    bool handled = false;
    if (auto* m = GetMessage()) m->DoLoadAttachment(this, fileName, data, handled);
    if (fileName != fFileName) {
        const bool fromMessage = fFromMessage;
        SetFileName(std::move(fileName));
        fFromMessage = fromMessage;
    }
    if (handled) return data;
    data.reset();
    // A name read from a message says nothing about the local disk.
    if (fFromMessage || fFileName.empty()) return nullptr;
    if (fDetectingEncoding) {
        if (std::FILE* f = std::fopen(fFileName.c_str(), "rb")) {
            std::fclose(f);
        } else {
            return nullptr;
        }
    }
    return std::make_unique<TzuFileStream>(fFileName, TzuFileMode::fmOpenRead);
}

std::unique_ptr<TzuStream> TzuAttachmentBody::GetDestinationStream() {
    std::string fileName = fFileName;
    std::unique_ptr<TzuStream> data;
    bool handled = false;
    if (auto* m = GetMessage()) m->DoSaveAttachment(this, fileName, data, handled);
    if (fileName != fFileName) {
        const bool fromMessage = fFromMessage;
        SetFileName(std::move(fileName));
        fFromMessage = fromMessage;
    }
    return data;
}

void TzuAttachmentBody::AfterDecode(TzuStream& stream) {
    TzuMessageBody::AfterDecode(stream);
    stream.SetPosition(0);
    if (auto* m = GetMessage()) m->DoAttachmentSaved(this, fFileName, stream);
}

void TzuAttachmentBody::UpdateEncoding() {
    fDetectingEncoding = true;
    try {
        TzuMessageBody::UpdateEncoding();
    } catch (...) {
        fDetectingEncoding = false;
        throw;
    }
    fDetectingEncoding = false;
}

// ---------------------------------------------------------------------------
// TzuImageBody

TzuImageBody::TzuImageBody(TzuMessageBodies& bodies) : TzuAttachmentBody(bodies) {}

void TzuImageBody::Clear() {
    TzuAttachmentBody::Clear();
    fContentType.clear();
    fEncoding = TzuEncodeMethod::cmBase64;
}

void TzuImageBody::SetFileName(std::string value) {
    TzuAttachmentBody::SetFileName(std::move(value));
    if (FileName().empty()) return;
    if (ContentID().empty()) SetContentID(GenerateContentID(BaseName(FileName())));
    if (ContentType().empty()) SetContentType("image/" + GetFileExtension());
}

std::string TzuImageBody::GetFileExtension() const {
    const std::string_view name = FileName();
    const auto pos = name.find_last_of(".\\:");
    if (pos == std::string_view::npos || name[pos] != '.') return {};
    return std::string(name.substr(pos + 1, 1000));
}

void TzuImageBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    TzuAttachmentBody::ParseHeader(fieldList);
    const std::string ct = fieldList.GetFieldValue("Content-Type");
    std::string name = SanitizeFileName(Utf8(fieldList.GetDecodedFieldItem(ct, "name")));
    // The Content-Type name is the image's own; without one, the name found in
    // the disposition stays.
    if (!name.empty()) SetParsedFileName(std::move(name));
    SetContentType(AsciiLowerCase(fieldList.GetFieldItem(ct, "")));
    SetContentID(WithoutAngles(fieldList.GetFieldValue("Content-ID")));
}

void TzuImageBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    fieldList.AddField("Content-Type", ContentType());
    const std::string name = BaseName(FileName());
    if (!ContentType().empty() && !name.empty())
        fieldList.AddEncodedFieldItem("Content-Type", "name", name);
    fieldList.AddField("Content-Transfer-Encoding", EncodingName(GetEncoding()));
    fieldList.AddField("Content-Disposition", ContentDisposition());
    if (!ContentDisposition().empty() && !name.empty())
        fieldList.AddEncodedFieldItem("Content-Disposition", "filename", name);
    if (!ContentID().empty()) fieldList.AddField("Content-ID", "<" + ContentID() + ">");
    TzuMessageBody::AssignHeader(fieldList);
}

// ---------------------------------------------------------------------------
// TzuMultipartBody

TzuMultipartBody::TzuMultipartBody(TzuMessageBodies& bodies)
    : TzuMessageBody(bodies), fMessage(std::make_unique<TzuMailMessage>()) {
    TzuMailMessage* outer = bodies.OwnerMessage();
    fMessage->fOuter = outer;
    fMessage->fBodies.SetOwnerMessage(outer);
}

TzuMultipartBody::~TzuMultipartBody() = default;

TzuMessageBodies& TzuMultipartBody::GetBodies() const {
    return fMessage->fBodies;
}

std::string TzuMultipartBody::GetBoundary() const {
    return fMessage->Boundary();
}

void TzuMultipartBody::SetBoundary(std::string value) {
    if (fMessage->Boundary() == value) return;
    fMessage->SetBoundary(std::move(value));
    Changed();
}

void TzuMultipartBody::SetContentSubType(std::string value) {
    if (fContentSubType == value) return;
    fContentSubType = std::move(value);
    Changed();
}

void TzuMultipartBody::SetContentType(std::string value) {
    fMessage->fContentType = value;
    TzuMessageBody::SetContentType(std::move(value));
}

void TzuMultipartBody::Clear() {
    TzuMessageBody::Clear();
    fMessage->fBodies.Clear();
    SetContentType("multipart/mixed");
    fContentSubType.clear();
    fEncoding = TzuEncodeMethod::cmNone;
    fMessage->SetBoundary({});
}

void TzuMultipartBody::Assign(const TzuMessageBody& source) {
    if (const auto* mp = dynamic_cast<const TzuMultipartBody*>(&source)) {
        fMessage->fBodies.Assign(mp->GetBodies());
        fMessage->SetBoundary(mp->GetBoundary());
        fContentSubType = mp->fContentSubType;
    }
    TzuMessageBody::Assign(source);
    fMessage->fContentType = ContentType();
}

void TzuMultipartBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    TzuMessageBody::ParseHeader(fieldList);
    const std::string ct = fieldList.GetFieldValue("Content-Type");
    fMessage->SetBoundary(fieldList.GetParameter(ct, "boundary"));
    fContentSubType = fieldList.GetFieldItem(ct, "type");
    fEncoding = TzuEncodeMethod::cmNone;
}

void TzuMultipartBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    fMessage->GenerateBoundary();
    fieldList.AddField("Content-Type", ContentType());
    if (!ContentType().empty() && !fContentSubType.empty())
        fieldList.AddQuotedFieldItem("Content-Type", "type", fContentSubType);
    fieldList.AddQuotedFieldItem("Content-Type", "boundary", fMessage->Boundary());
    TzuMessageBody::AssignHeader(fieldList);
    fieldList.AddEndOfHeader();
}

std::unique_ptr<TzuStream> TzuMultipartBody::GetSourceStream() {
    TzuStringList lines;
    fMessage->BuildBodies(lines);
    return std::make_unique<TzuMemoryStream>(lines.Text());
}

std::unique_ptr<TzuStream> TzuMultipartBody::GetDestinationStream() {
    return std::make_unique<TzuMemoryStream>();
}

void TzuMultipartBody::AfterDecode(TzuStream& stream) {
    TzuStringList lines;
    stream.SetPosition(0);
    LoadStringsFromStream(lines, stream);
    detail::TzuLinesSource source(lines);
    fMessage->ParseBodies(source, 0, lines.Count());
    AdjustLineNumbers(fMessage->fBodies);
    fEncodedLines = lines.Count();
}

void TzuMultipartBody::AdjustLineNumbers(TzuMessageBodies& bodies) {
    for (const auto& body : bodies) {
        body->SetBodyStart(body->BodyStart() + fBodyStart);
        body->SetHeaderStart(body->HeaderStart() + fBodyStart);
        if (auto* mp = dynamic_cast<TzuMultipartBody*>(body.get())) {
            // The same shift all the way down.
            std::vector<TzuMessageBodies*> stack{&mp->GetBodies()};
            while (!stack.empty()) {
                TzuMessageBodies* list = stack.back();
                stack.pop_back();
                for (const auto& inner : *list) {
                    inner->SetBodyStart(inner->BodyStart() + fBodyStart);
                    inner->SetHeaderStart(inner->HeaderStart() + fBodyStart);
                    if (auto* imp = dynamic_cast<TzuMultipartBody*>(inner.get()))
                        stack.push_back(&imp->GetBodies());
                }
            }
        }
    }
}

}  // namespace zu
