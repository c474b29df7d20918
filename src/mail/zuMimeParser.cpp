// Loading a message: the header, the MIME structure, the single-body and
// uuencode passes, each part's data read in place from the loaded lines or bytes.
#include <algorithm>
#include <cstring>

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "base/zuScope.h"
#include "mail/zuMailDate.h"
#include "mail/zuMailHeader.h"
#include "mail/zuMailMessage.h"
#include "mail/zuMimeSupport.h"
#include "text/zuStringsUtils.h"
#include "text/zuTextUtils.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

namespace zu {

using namespace detail;

// --- loading ---------------------------------------------------------------------

void TzuMailMessage::LoadHeaderLines(const TzuStringList& lines) {
    const detail::TzuLinesSource source(lines);
    BeginUpdate();
    try {
        Clear();
        LoadHeader(source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TzuMailMessage::LoadMessageLines(const TzuStringList& lines) {
    LoadWhole(detail::TzuLinesSource(lines), nullptr);
}

void TzuMailMessage::LoadMessageBytes(std::string_view bytes) {
    LoadMessageBytes(std::string(bytes));
}

void TzuMailMessage::LoadMessageBytes(std::string&& bytes) {
    auto shared = std::make_shared<const detail::TzuMessageBytes>(std::move(bytes));
    const detail::TzuBytesSource source(shared);
    LoadWhole(source, std::move(shared));
}

void TzuMailMessage::LoadMessageBytes(TzuByteBuffer&& bytes) {
    auto shared = std::make_shared<const detail::TzuMessageBytes>(std::move(bytes));
    const detail::TzuBytesSource source(shared);
    LoadWhole(source, std::move(shared));
}

void TzuMailMessage::LoadMessageStream(TzuStream& stream) {
    const std::int64_t size = stream.Size() - stream.Position();
    std::string bytes;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        stream.ReadBuffer(bytes.data(), size);
    }
    LoadMessageBytes(std::move(bytes));
}

void TzuMailMessage::LoadWhole(const TzuMessageSource& source,
                               std::shared_ptr<const detail::TzuMessageBytes> bytes) {
    BeginUpdate();
    try {
        Clear();
        fReceivedBytes = std::move(bytes);
        LoadHeader(source);
        ParseBodies(source, fBodyStart, source.Count());
        if (fDkim) {
            // The signatures cover the lines as received, not as parsed. They
            // are checked before the change is announced, so that whoever
            // listens finds this message's verdicts, not the last one's.
            TzuStringList lines;
            const int count = source.Count();
            lines.Reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) lines.Add(std::string(source.Line(i)));
            fDkim->VerifyMessageLines(lines);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TzuMailMessage::LoadHeader(const TzuMessageSource& source) {
    BeginParse();
    try {
        const int count = source.Count();
        const int end = HeaderEndLine(source, 0, count);
        CopyLines(source, 0, end, fRawHeader);
        fBodyStart = end < count ? end + 1 : count;

        auto reader = std::make_unique<TzuHeaderReader>(fRawHeader, fCharSet, fCharsPerLine,
                                                        GetEffectiveHeaderEncoding());
        const std::string charSetBefore = fCharSet;
        ParseMimeFields(reader->List());
        if (fCharSet != charSetBefore) {
            // Raw 8-bit text is read in the charset the header itself names.
            reader = std::make_unique<TzuHeaderReader>(fRawHeader, fCharSet, fCharsPerLine,
                                                       GetEffectiveHeaderEncoding());
        }
        TzuMailHeaderFieldList& L = reader->List();

        fFrom.SetFullAddress(Utf8(L.GetDecodedEmail("From")));
        L.GetEmailList("To", fToList);
        L.GetEmailList("Cc", fCCList);
        L.GetEmailList("Bcc", fBCCList);
        fSubject = Utf8(L.GetDecodedFieldValue("Subject"));
        try {
            ParseDate(L);
        } catch (const EzuException&) {
        }
        struct PriorityField {
            std::string_view Name, Low, High;
        };
        for (const PriorityField& p :
             {PriorityField{"Importance", "Low", "High"}, PriorityField{"X-Priority", "5", "1"},
              PriorityField{"X-MSMail-Priority", "Low", "High"}}) {
            if (fPriority != TzuMessagePriority::mpNormal) break;
            const std::string v = L.GetFieldValue(p.Name);
            if (v.empty()) continue;
            if (AsciiEqualsIgnoreCase(v, p.Low)) fPriority = TzuMessagePriority::mpLow;
            if (AsciiEqualsIgnoreCase(v, p.High)) fPriority = TzuMessagePriority::mpHigh;
        }
        fReplyTo = Utf8(L.GetDecodedEmail("Reply-To"));
        fReadReceiptTo = Utf8(L.GetDecodedEmail("Disposition-Notification-To"));
        fListUnsubscribe = Utf8(L.GetDecodedEmail("List-Unsubscribe"));
        fMessageID = Utf8(L.GetFieldValue("Message-ID"));
        fInReplyTo = Utf8(L.GetFieldValue("In-Reply-To"));
        SplitText(Utf8(L.GetFieldValue("Newsgroups")), fNewsGroups, ',');
        SplitText(Utf8(L.GetFieldValue("References")), fReferences, ' ');
        if (L.IndexOfField("Newsgroups") < 0) fNewsGroups.Clear();
        if (L.IndexOfField("References") < 0) fReferences.Clear();
        fMimeOLE = Utf8(L.GetFieldValue("X-MimeOLE"));
        fMailer = Utf8(L.GetFieldValue("X-Mailer"));
        CollectFields(L, fKnownFields, fExtraFields);
    } catch (...) {
        EndParse();
        throw;
    }
    EndParse();
}

void TzuMailMessage::ParseMimeFields(TzuMailHeaderFieldList& L) {
    BeginParse();
    ParseContentType(L);
    fContentDisposition =
        AsciiLowerCase(L.GetFieldItem(L.GetFieldValue("Content-Disposition"), ""));
    fEncoding =
        TransferEncoding(L.GetFieldValue("Content-Transfer-Encoding"), TzuEncodeMethod::cmNone);
    L.SetEncoding(GetEffectiveHeaderEncoding());
    EndParse();
}

void TzuMailMessage::ParseContentType(TzuMailHeaderFieldList& L) {
    const std::string ct = L.GetFieldValue("Content-Type");
    fMessageFormat = (!ct.empty() || !L.GetFieldValue("MIME-Version").empty())
                         ? TzuMessageFormat::mfMIME
                         : TzuMessageFormat::mfUUencode;
    fContentType = AsciiLowerCase(L.GetFieldItem(ct, ""));
    fContentSubType = L.GetFieldItem(ct, "type");
    fBoundary = L.GetParameter(ct, "boundary");
    const std::string charSet = L.GetParameter(ct, "charset");
    if (!charSet.empty()) {
        StoreCharSet(charSet);
        // A list over lines already read into UTF-8 stays in UTF-8: its 8-bit
        // text would otherwise be decoded a second time.
        if (!IsUtf8CharSet(L.CharSet())) L.SetCharSet(fCharSet);
    }
}

void TzuMailMessage::ParseDate(TzuMailHeaderFieldList& L) {
    fDate = NowLocal();
    fTimeZoneBias = LocalBias();
    const std::string v = L.GetDecodedFieldValue("Date");
    if (!v.empty()) {
        ParseMailDate(v, fDate, fTimeZoneBias);
        return;
    }
    const int received = L.IndexOfField("Received");
    if (received < 0) return;
    const std::string r = L.GetFieldValue(received);
    const auto semi = r.rfind(';');
    if (semi == std::string::npos) return;
    ParseMailDate(Trim(std::string_view(r).substr(semi + 1)), fDate, fTimeZoneBias);
}

void TzuMailMessage::CollectExtraFields(TzuStringList& headerLines,
                                        const TzuStringList& knownFields,
                                        TzuStringList& target) const {
    TzuHeaderReader reader(headerLines, fCharSet, fCharsPerLine, GetEffectiveHeaderEncoding());
    CollectFields(reader.List(), knownFields, target);
}

void TzuMailMessage::ParseBodies(const TzuMessageSource& source, int first, int last) {
    BeginParse();
    try {
        if (!(IsMultipart() && ParseMultipartBodies(source, first, last))) {
            ParseSingleBody(source, first, last);
            RemoveEmptyTextBodies();
        }
    } catch (...) {
        EndParse();
        throw;
    }
    EndParse();
}

namespace {

enum class TzuBoundaryKind { bkNone, bkOpen, bkClose };

// "--boundary" or "--boundary--", then only blanks (transport padding).
TzuBoundaryKind ClassifyBoundary(std::string_view line, std::string_view open) {
    if (line.size() < open.size() || line[0] != '-' || line.compare(0, open.size(), open) != 0)
        return TzuBoundaryKind::bkNone;
    std::string_view rest = line.substr(open.size());
    TzuBoundaryKind kind = TzuBoundaryKind::bkOpen;
    if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-') {
        kind = TzuBoundaryKind::bkClose;
        rest.remove_prefix(2);
    }
    for (char c : rest)
        if (!IsWsp(c)) return TzuBoundaryKind::bkNone;
    return kind;
}

}  // namespace

bool TzuMailMessage::ParseMultipartBodies(const TzuMessageSource& source, int first, int last) {
    if (fBoundary.empty()) return false;
    const std::string open = "--" + fBoundary;
    const int before = fBodies.Count();
    int partStart = -1;
    for (int i = source.NextLineStartingWith(first, last, '-', '-'); i < last;
         i = source.NextLineStartingWith(i + 1, last, '-', '-')) {
        const std::string_view line = source.Line(i);
        if (line.size() < open.size()) continue;
        const TzuBoundaryKind kind = ClassifyBoundary(line, open);
        if (kind == TzuBoundaryKind::bkNone) continue;
        if (partStart >= 0) ParsePart(source, partStart, i);
        partStart = -1;
        // What follows the closing boundary is the epilogue.
        if (kind == TzuBoundaryKind::bkClose) break;
        partStart = i + 1;
        if (Outermost().fPartCount + 1 >= Outermost().fMaxPartCount) {
            // Enough parts: the rest of this multipart stays together, unread.
            int end = last;
            for (int j = partStart; j < last; ++j) {
                const std::string_view rest = source.Line(j);
                if (rest.size() >= open.size() && rest[0] == '-' &&
                    ClassifyBoundary(rest, open) == TzuBoundaryKind::bkClose) {
                    end = j;
                    break;
                }
            }
            KeepRestOfMultipart(source, partStart, end);
            return true;
        }
    }
    // A part that no boundary ends runs to the end of the data.
    if (partStart >= 0) ParsePart(source, partStart, last);
    return fBodies.Count() > before;
}

void TzuMailMessage::KeepRestOfMultipart(const TzuMessageSource& source, int first, int last) {
    ++Outermost().fPartCount;
    auto& body = fBodies.AddBody<TzuAttachmentBody>();
    body.fEncoding = TzuEncodeMethod::cmNone;
    body.fHeaderStart = first;
    body.fBodyStart = first;
    FinishBody(&body, source, first, last);
}

void TzuMailMessage::ParsePart(const TzuMessageSource& source, int headerFirst, int last) {
    TzuMailMessage& outer = Outermost();
    ++outer.fPartCount;
    const int headerEnd = HeaderEndLine(source, headerFirst, last);
    const int dataFirst = headerEnd < last ? headerEnd + 1 : last;

    TzuStringList rawHeader;
    CopyLines(source, headerFirst, headerEnd, rawHeader);
    TzuHeaderReader reader(rawHeader, outer.fCharSet, outer.fCharsPerLine,
                           outer.GetEffectiveHeaderEncoding());
    TzuMailHeaderFieldList& L = reader.List();
    const std::string type = AsciiLowerCase(L.GetFieldItem(L.GetFieldValue("Content-Type"), ""));
    const std::string disposition =
        AsciiLowerCase(L.GetFieldItem(L.GetFieldValue("Content-Disposition"), ""));

    TzuMessageBody* body;
    const bool multipart = type.starts_with("multipart/");
    if (multipart && fDepth + 1 >= outer.fMaxNestingDepth) {
        // Too deep to read as structure: kept whole, as opaque data.
        body = &fBodies.AddBody<TzuAttachmentBody>();
    } else {
        body = &CreateBody(fBodies, type, disposition);
    }
    body->ParseHeader(L);
    CollectFields(L, body->fKnownFields, body->fExtraFields);
    body->fRawHeader.Assign(rawHeader);
    body->fHeaderStart = headerFirst;
    body->fBodyStart = dataFirst;

    NameAttachedMessage(body, source, dataFirst, last);

    if (auto* mp = dynamic_cast<TzuMultipartBody*>(body)) {
        // The parts are read where they are; nothing to decode at this level.
        mp->fMessage->fDepth = fDepth + 1;
        mp->fMessage->ParseBodies(source, dataFirst, last);
        mp->fEncodedLines = last - dataFirst;
        return;
    }
    if (body->GetEncoding() == TzuEncodeMethod::cmUUEncode) {
        FinishUuBody(body, source, dataFirst, last);
        return;
    }
    FinishBody(body, source, dataFirst, last);
}

void TzuMailMessage::NameAttachedMessage(TzuMessageBody* body, const TzuMessageSource& source,
                                         int first, int last) {
    auto* attachment = dynamic_cast<TzuAttachmentBody*>(body);
    if (!attachment || !attachment->FileName().empty() ||
        !AsciiEqualsIgnoreCase(attachment->ContentType(), "message/rfc822"))
        return;
    // An attached message is named after its subject.
    const TzuMailMessage& outer = Outermost();
    attachment->SetParsedFileName(AttachedMessageFileName(source, first, last, outer.fCharSet,
                                                          outer.fCharsPerLine,
                                                          outer.GetEffectiveHeaderEncoding()));
}

void TzuMailMessage::FinishBody(TzuMessageBody* body, const TzuMessageSource& source, int first,
                                int last) {
    if (!body || last <= first) return;
    std::unique_ptr<TzuStream> data = source.Data(first, last);
    if (data->Size() == 0) return;
    TzuMailMessage& outer = Outermost();
    const TzuRestore<TzuCurrentPart> part(outer.fCurrentPart,
                                          {&source, first, last, ++outer.fPartSerial});
    body->fReceived = {source.Shared(), first, last};
    const TzuScopeExit done([body, &outer] {
        body->fReceived = {};
        if (outer.fDataStream) outer.fDataStream->Drop();
    });
    // Every line was received with its CR LF, the last one's included.
    body->ParseReceivedData(*data, last - first, data->Size() + 2);
}

TzuMessageBody& TzuMailMessage::CreateBody(TzuMessageBodies& bodies, std::string_view contentType,
                                           std::string_view disposition) {
    const std::string type = AsciiLowerCase(contentType);
    const std::string disp = AsciiLowerCase(disposition);
    if (type.starts_with("multipart/")) return bodies.AddBody<TzuMultipartBody>();
    if (type.starts_with("image/") && disp != "attachment") return bodies.AddBody<TzuImageBody>();
    if (disp == "attachment") return bodies.AddBody<TzuAttachmentBody>();
    // A part without a type is text (RFC 2045's default).
    if (type.empty() || type.starts_with("text/")) return bodies.AddBody<TzuTextBody>();
    return bodies.AddBody<TzuAttachmentBody>();
}

TzuMessageBody& TzuMailMessage::CreateSingleBody(const TzuStringList& lines,
                                                 TzuMessageBodies& bodies) {
    TzuMailMessage& outer = Outermost();
    const std::string disp = AsciiLowerCase(fContentDisposition);
    const std::string type = AsciiLowerCase(fContentType);
    const bool binary = disp == "attachment" || type.starts_with("application/") ||
                        type.starts_with("message/") || type.starts_with("audio/") ||
                        type.starts_with("video/") || type.starts_with("image/");
    TzuMessageBody& body = binary
                               ? static_cast<TzuMessageBody&>(bodies.AddBody<TzuAttachmentBody>())
                               : bodies.AddBody<TzuTextBody>();
    TzuStringList& header = body.fRawHeader;
    header.Clear();
    header.Reserve(static_cast<std::size_t>(lines.Count()));
    for (const std::string& line : lines) {
        if (line.empty()) break;
        header.Add(line);
    }
    TzuHeaderReader reader(header, outer.fCharSet, outer.fCharsPerLine,
                           outer.GetEffectiveHeaderEncoding());
    body.ParseHeader(reader.List());
    CollectFields(reader.List(), body.fKnownFields, body.fExtraFields);
    return body;
}

TzuAttachmentBody& TzuMailMessage::CreateUuAttachment(TzuMessageBodies& bodies,
                                                      std::string fileName) {
    auto& body = bodies.AddBody<TzuAttachmentBody>();
    body.SetParsedFileName(SanitizeFileName(fileName));
    body.fEncoding = TzuEncodeMethod::cmUUEncode;
    return body;
}

namespace {

// «begin 644 name»: a mode in decimal digits, then the file name.
bool IsUuBegin(std::string_view line, std::string& fileName) {
    if (line.size() < 6 || AsciiLower(line[0]) != 'b' || !StartsWithIgnoreCase(line, "begin"))
        return false;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view rest = line.substr(space + 1, 1000);
    while (!rest.empty() && IsWsp(rest.front())) rest.remove_prefix(1);
    const auto second = rest.find(' ');
    if (second == std::string_view::npos) return false;
    const std::string_view mode = Trim(rest.substr(0, second));
    if (mode.empty()) return false;
    for (char c : mode)
        if (c < '0' || c > '9') return false;
    fileName = std::string(Trim(rest.substr(second + 1, 1000)));
    return true;
}

bool IsUuEnd(std::string_view line) {
    return AsciiEqualsIgnoreCase(Trim(line), "end");
}

}  // namespace

void TzuMailMessage::FinishUuBody(TzuMessageBody* body, const TzuMessageSource& source, int first,
                                  int last) {
    // Data whose transfer encoding is uuencode: one block, with its "begin" line
    // naming the file and its "end" line closing the data.
    int dataFirst = first;
    while (dataFirst < last && Trim(source.Line(dataFirst)).empty()) ++dataFirst;
    std::string fileName;
    if (dataFirst < last && IsUuBegin(source.Line(dataFirst), fileName)) {
        ++dataFirst;
        auto* attachment = dynamic_cast<TzuAttachmentBody*>(body);
        if (attachment && attachment->FileName().empty())
            attachment->SetParsedFileName(SanitizeFileName(fileName));
    }
    int dataLast = dataFirst;
    while (dataLast < last && !IsUuEnd(source.Line(dataLast))) ++dataLast;
    FinishBody(body, source, dataFirst, dataLast);
}

void TzuMailMessage::ParseSingleBody(const TzuMessageSource& source, int first, int last) {
    // A message that is all header (no empty line ends it) has no body.
    if (fDepth == 0 && fOuter == nullptr && first == fBodyStart &&
        (first == 0 || first > source.Count() || !source.Line(first - 1).empty()))
        return;
    TzuMessageBody* body = &CreateSingleBody(fRawHeader, fBodies);
    ++Outermost().fPartCount;
    body->fHeaderStart = 0;
    body->fBodyStart = first;
    NameAttachedMessage(body, source, first, last);
    if (body->GetEncoding() == TzuEncodeMethod::cmUUEncode) {
        // The message's own data is the block: it makes no second attachment.
        FinishUuBody(body, source, first, last);
        return;
    }
    TzuAttachmentBody* uuBody = nullptr;
    int segment = first;  // first line of the main body's current run
    int uuFirst = 0;
    std::string fileName;
    for (int i = first; i < last; ++i) {
        // Outside a block only a "begin" line matters.
        if (!uuBody && (i = source.NextLineStartingWith(i, last, 'b', 'B')) == last) break;
        const std::string_view line = source.Line(i);
        if (!line.empty() && (line[0] == 'b' || line[0] == 'B') && IsUuBegin(line, fileName) &&
            Outermost().fPartCount < Outermost().fMaxPartCount) {
            // Blocks beyond the part cap stay in the data they are found in.
            ++Outermost().fPartCount;
            fMessageFormat = TzuMessageFormat::mfUUencode;
            if (uuBody) {
                FinishBody(uuBody, source, uuFirst, i);
            } else {
                FinishBody(body, source, segment, i);
            }
            uuBody = &CreateUuAttachment(fBodies, fileName);
            uuBody->fBodyStart = i + 1;
            uuBody->fHeaderStart = i;
            uuFirst = i + 1;
            continue;
        }
        // "end" closes an open block only; elsewhere it is text.
        if (uuBody && IsUuEnd(line)) {
            FinishBody(uuBody, source, uuFirst, i);
            uuBody = nullptr;
            segment = i + 1;
        }
    }
    if (uuBody) {
        // A block without its "end" holds the rest.
        FinishBody(uuBody, source, uuFirst, last);
    } else {
        FinishBody(body, source, segment, last);
    }
}

void TzuMailMessage::RemoveEmptyTextBodies() {
    for (int i = fBodies.Count() - 1; i >= 0; --i) {
        const auto* text = dynamic_cast<const TzuTextBody*>(&fBodies[i]);
        if (text && text->IsBlank()) fBodies.Delete(i);
    }
}

}  // namespace zu
