// A mail message as properties (sender, recipients, subject, date, MIME settings,
// extra header fields) and as a list of bodies, one per MIME part: text held as
// lines, attachments whose decoded data goes to a stream the application supplies,
// inline images, and nested multiparts holding a message of their own.
//
// A message is loaded from its lines (as the IMAP client cuts them out of a
// reply) or from its exact bytes. Each part's data is read in place from the
// loaded lines or bytes and decoded once; a malformed message still loads with
// what could be read. File names taken from a message are always sanitised, and
// a body created by parsing never opens a file of the local disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuComponent.h"
#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "mail/zuEmailAddress.h"
#include "mail/zuEncoder.h"

namespace zu {

class TzuMailHeaderFieldList;
class TzuMailMessage;
class TzuMessageBodies;
class TzuMessageBody;
class TzuAttachmentBody;

namespace detail {
class TzuMessageSource;
}

enum class TzuMessagePriority : std::uint8_t { mpLow, mpNormal, mpHigh };
enum class TzuMessageFormat : std::uint8_t { mfNone, mfMIME, mfUUencode };
// What a body does with data its transfer encoding cannot decode: keep what could
// be decoded, keep the raw encoded text instead, or raise.
enum class TzuMessageErrorProcessing : std::uint8_t { meExtractMaximumData, meIgnore, meStop };

// Asks the application for the stream an attachment's decoded data goes to (save)
// or comes from (load). The body takes ownership of the stream it is given.
using TzuGetBodyStreamEvent =
    std::function<void(TzuObject* sender, TzuAttachmentBody* aBody, std::string& aFileName,
                       std::unique_ptr<TzuStream>& aData, bool& handled)>;
using TzuAttachmentSavedEvent = std::function<void(TzuObject* sender, TzuAttachmentBody* aBody,
                                                   const std::string& aFileName, TzuStream& aData)>;
using TzuBodyDataAddedEvent =
    std::function<void(TzuObject* sender, TzuMessageBody* aBody, TzuStream& aData)>;
using TzuBodyEncodingProgress =
    std::function<void(TzuObject* sender, TzuMessageBody* aBody, std::int64_t aBytesProceed,
                       std::int64_t aTotalBytes)>;

// Every NUL, double quote, "*", "/", ":", "<", ">", "?", "\" and "|" becomes
// `replacement`; one trailing blank or "." is dropped; an empty result becomes
// `replacement`.
std::string ReplaceInvalidChars(std::string_view name, std::string_view replacement);

// The one gate for file names read from a message: the base name only (after the
// last "/" or "\"), invalid characters, C0 and C1 controls and the invisible
// marks that change how a name reads (bidirectional marks, embeddings, overrides
// and isolates, line and paragraph separators, the byte order mark) replaced by
// "_", trailing dots and blanks removed, "." and ".." replaced, at most kMaxFileNameBytes bytes
// (cut on a character boundary, the extension kept), valid UTF-8. An empty name
// stays empty.
std::string SanitizeFileName(std::string_view name);
constexpr std::size_t kMaxFileNameBytes = 200;

// The bodies of one message, in order; owns them.
class TzuMessageBodies : public TzuObject {
  public:
    explicit TzuMessageBodies(TzuMailMessage* ownerMessage) : fOwnerMessage(ownerMessage) {}
    ~TzuMessageBodies() override;
    TzuMessageBodies(const TzuMessageBodies&) = delete;
    TzuMessageBodies& operator=(const TzuMessageBodies&) = delete;

    // The message that gets the changes and events of these bodies (for the
    // bodies of a nested multipart, the outermost message).
    TzuMailMessage* OwnerMessage() const { return fOwnerMessage; }
    void SetOwnerMessage(TzuMailMessage* value) { fOwnerMessage = value; }

    int Count() const { return static_cast<int>(fItems.size()); }
    // Bounds-checked; raises EzuRangeError.
    TzuMessageBody& operator[](int index) const;
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

    // Creates a body of class T in this list.
    template <class T>
    T& AddBody() {
        auto body = std::make_unique<T>(*this);
        T& ref = *body;
        Add(std::move(body));
        return ref;
    }
    TzuAttachmentBody& AddAttachment(std::string fileName);
    void Delete(int index);
    void Clear();
    // Bodies of the same classes with the same values.
    void Assign(const TzuMessageBodies& source);

  private:
    friend class TzuMessageBody;
    void Add(std::unique_ptr<TzuMessageBody> body);
    void Changed();

    TzuMailMessage* fOwnerMessage;
    std::vector<std::unique_ptr<TzuMessageBody>> fItems;
};

class TzuMessageBody : public TzuObject {
  public:
    explicit TzuMessageBody(TzuMessageBodies& bodies);
    ~TzuMessageBody() override;
    TzuMessageBody(const TzuMessageBody&) = delete;
    TzuMessageBody& operator=(const TzuMessageBody&) = delete;

    TzuMessageBodies& Bodies() const { return *fBodies; }
    TzuMailMessage* GetMessage() const { return fBodies->OwnerMessage(); }

    const std::string& ContentType() const { return fContentType; }
    virtual void SetContentType(std::string value);
    // The transfer encoding in effect: the single-part message's own encoding when
    // it has one, else the body's.
    virtual TzuEncodeMethod GetEncoding() const;
    TzuEncodeMethod Encoding() const { return fEncoding; }
    void SetEncoding(TzuEncodeMethod value);
    const std::string& ContentDisposition() const { return fContentDisposition; }
    void SetContentDisposition(std::string value);
    TzuStringList& ExtraFields() { return fExtraFields; }
    const TzuStringList& ExtraFields() const { return fExtraFields; }
    const TzuStringList& KnownFields() const { return fKnownFields; }
    TzuStringList& RawHeader() { return fRawHeader; }
    const TzuStringList& RawHeader() const { return fRawHeader; }
    TzuEncoder& Encoder() { return fEncoder; }

    // Size and line count of the part's data as received, the CR LF ending its
    // last line included (0 when not recorded).
    std::int32_t EncodedSize() const { return fEncodedSize; }
    std::int32_t EncodedLines() const { return fEncodedLines; }
    // Bytes the transfer decoding produced (before any charset conversion).
    std::int64_t DecodedSize() const { return fDecodedSize; }
    // Line indexes, in the loaded message lines, of the part's first data line and
    // first header line.
    std::int32_t BodyStart() const { return fBodyStart; }
    std::int32_t HeaderStart() const { return fHeaderStart; }
    void SetBodyStart(std::int32_t value) { fBodyStart = value; }
    void SetHeaderStart(std::int32_t value) { fHeaderStart = value; }

    // Decodes received data from the position of `stream` to its end.
    void ParseData(TzuStream& stream, std::int32_t lineCount);
    // The body's data encoded for writing; nullptr when there is no source.
    std::unique_ptr<TzuMemoryStream> GetEncodedData();
    void AddKnownField(std::string_view name);

    virtual void Assign(const TzuMessageBody& source);
    virtual bool CountsEncodedData() const { return true; }
    // Whether data without a transfer encoding is read where it was received
    // (a body that keeps no copy of its data can).
    virtual bool DecodesInPlace() const { return false; }
    virtual void AssignHeader(TzuMailHeaderFieldList& fieldList);
    virtual void ParseHeader(TzuMailHeaderFieldList& fieldList);
    virtual std::unique_ptr<TzuStream> GetSourceStream() = 0;
    virtual std::unique_ptr<TzuStream> GetDestinationStream() = 0;
    virtual void RemoveTrailingCrlf(TzuStream& stream);
    virtual void AfterDecode(TzuStream& stream);
    virtual void DecodeData(TzuStream& source, TzuStream& destination);
    virtual void EncodeData(TzuStream& source, TzuStream& destination);
    virtual void UpdateEncoding();
    virtual void Clear();

  protected:
    virtual void FillKnownFields();
    void Changed();
    // Run by the list once the body is fully constructed: Clear is virtual.
    void Init();
    // ParseData for data read in place, which never carries the line end that
    // belongs to the next boundary; `receivedSize` is the size with it.
    void ParseReceivedData(TzuStream& stream, std::int32_t lineCount, std::int64_t receivedSize);

    friend class TzuMailMessage;
    friend class TzuMessageBodies;
    TzuMessageBodies* fBodies;
    std::string fContentType;
    TzuEncodeMethod fEncoding = TzuEncodeMethod::cmNone;
    TzuEncoder fEncoder;
    std::string fContentDisposition;
    TzuStringList fExtraFields;
    TzuStringList fKnownFields;
    TzuStringList fRawHeader;
    std::int32_t fEncodedSize = 0;
    std::int32_t fEncodedLines = 0;
    std::int64_t fDecodedSize = 0;
    std::int32_t fBodyStart = 0;
    std::int32_t fHeaderStart = 0;
};

class TzuTextBody : public TzuMessageBody {
  public:
    explicit TzuTextBody(TzuMessageBodies& bodies);

    const std::string& CharSet() const { return fCharSet; }
    void SetCharSet(std::string value);
    // The part's own charset in a multipart message, else the message's.
    std::string GetCharSet() const;
    // The decoded text, always valid UTF-8.
    TzuStringList& Strings() { return fStrings; }
    const TzuStringList& Strings() const { return fStrings; }

    void Assign(const TzuMessageBody& source) override;
    void AssignHeader(TzuMailHeaderFieldList& fieldList) override;
    void ParseHeader(TzuMailHeaderFieldList& fieldList) override;
    std::unique_ptr<TzuStream> GetSourceStream() override;
    std::unique_ptr<TzuStream> GetDestinationStream() override;
    bool DecodesInPlace() const override { return true; }
    void AfterDecode(TzuStream& stream) override;
    void Clear() override;

  private:
    std::string fCharSet;
    TzuStringList fStrings;
};

class TzuAttachmentBody : public TzuMessageBody {
  public:
    explicit TzuAttachmentBody(TzuMessageBodies& bodies);

    const std::string& FileName() const { return fFileName; }
    virtual void SetFileName(std::string value);
    const std::string& ContentID() const { return fContentID; }
    void SetContentID(std::string value);
    // Written into the header instead of the file name when set.
    const std::string& ContentName() const { return fContentName; }
    void SetContentName(std::string value);
    std::string GenerateContentID(std::string_view name) const;

    TzuEncodeMethod GetEncoding() const override;
    void Assign(const TzuMessageBody& source) override;
    void AssignHeader(TzuMailHeaderFieldList& fieldList) override;
    void ParseHeader(TzuMailHeaderFieldList& fieldList) override;
    // The stream an OnLoadAttachment handler supplies. Without one, the file
    // FileName is read, except for a body created by parsing, whose name came
    // from the message: it has no source.
    std::unique_ptr<TzuStream> GetSourceStream() override;
    std::unique_ptr<TzuStream> GetDestinationStream() override;
    void AfterDecode(TzuStream& stream) override;
    void UpdateEncoding() override;
    void Clear() override;

  protected:
    void FillKnownFields() override;
    void SetParsedFileName(std::string value);

  private:
    friend class TzuMailMessage;
    std::string fContentID;
    std::string fFileName;
    bool fDetectingEncoding = false;
    bool fFromMessage = false;
    std::string fContentName;
};

// An attachment meant for inline display, referred to by its Content-ID.
class TzuImageBody : public TzuAttachmentBody {
  public:
    explicit TzuImageBody(TzuMessageBodies& bodies);

    void SetFileName(std::string value) override;
    // The text after the last "." of FileName when no "\" or ":" follows it.
    std::string GetFileExtension() const;

    void AssignHeader(TzuMailHeaderFieldList& fieldList) override;
    void ParseHeader(TzuMailHeaderFieldList& fieldList) override;
    void Clear() override;
};

class TzuMultipartBody : public TzuMessageBody {
  public:
    explicit TzuMultipartBody(TzuMessageBodies& bodies);
    ~TzuMultipartBody() override;

    TzuMessageBodies& GetBodies() const;
    TzuMailMessage& NestedMessage() const { return *fMessage; }
    std::string GetBoundary() const;
    void SetBoundary(std::string value);
    const std::string& ContentSubType() const { return fContentSubType; }
    void SetContentSubType(std::string value);
    // Makes the line indexes of `bodies` (and of theirs, all the way down)
    // relative to the top-level message lines.
    void AdjustLineNumbers(TzuMessageBodies& bodies);

    void SetContentType(std::string value) override;
    bool CountsEncodedData() const override { return false; }
    void Assign(const TzuMessageBody& source) override;
    void AssignHeader(TzuMailHeaderFieldList& fieldList) override;
    void ParseHeader(TzuMailHeaderFieldList& fieldList) override;
    std::unique_ptr<TzuStream> GetSourceStream() override;
    std::unique_ptr<TzuStream> GetDestinationStream() override;
    void AfterDecode(TzuStream& stream) override;
    void Clear() override;

  private:
    friend class TzuMailMessage;
    std::unique_ptr<TzuMailMessage> fMessage;
    std::string fContentSubType;
};

class TzuMailMessage : public TzuComponent {
  public:
    explicit TzuMailMessage(TzuComponent* aOwner = nullptr);
    ~TzuMailMessage() override;

    // --- loading ----------------------------------------------------------------
    // A header alone (the lines up to the first empty line are read).
    void LoadHeaderLines(const TzuStringList& lines);
    // A whole message, header and bodies.
    void LoadMessageLines(const TzuStringList& lines);
    // A whole message from its exact bytes: line ends inside binary parts are
    // kept as they are (CR LF, LF or CR). The bytes need only live for the call;
    // 4 GiB or more raise EzuRangeError.
    void LoadMessageBytes(std::string_view bytes);
    // The rest of `stream`, as LoadMessageBytes.
    void LoadMessageStream(TzuStream& stream);

    // The text to show: the first text/html part's lines, else those of every
    // text/plain part, else those of every text part. Belongs to the message and
    // is emptied by the next change.
    const TzuStringList& GetBodyText();
    // Appends the bodies as message lines (boundaries and part headers included).
    void BuildBodies(TzuStringList& lines);
    void GenerateBoundary();

    virtual void Clear();
    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate();
    bool IsParsing() const { return fParseCount > 0; }
    void BeginParse() { ++fParseCount; }
    void EndParse() {
        if (fParseCount > 0) --fParseCount;
    }
    virtual bool IsMultipart() const;
    TzuEncodeMethod GetEffectiveHeaderEncoding() const;
    // A field list for one header block, with the message's charset, line width
    // and header encoding.
    std::unique_ptr<TzuMailHeaderFieldList> CreateFieldList() const;

    // --- properties ---------------------------------------------------------------
    TzuMessageBodies& Bodies() { return fBodies; }
    const TzuMessageBodies& Bodies() const { return fBodies; }
    void SetBodies(const TzuMessageBodies& value) { fBodies.Assign(value); }
    const std::string& Subject() const { return fSubject; }
    void SetSubject(std::string value);
    const TzuEmailAddressItem& From() const { return fFrom; }
    TzuEmailAddressItem& From() { return fFrom; }
    void SetFrom(const TzuEmailAddressItem& value) { fFrom.Assign(value); }
    TzuEmailAddressList& ToList() { return fToList; }
    const TzuEmailAddressList& ToList() const { return fToList; }
    TzuEmailAddressList& CCList() { return fCCList; }
    const TzuEmailAddressList& CCList() const { return fCCList; }
    TzuEmailAddressList& BCCList() { return fBCCList; }
    const TzuEmailAddressList& BCCList() const { return fBCCList; }
    TzuMessagePriority Priority() const { return fPriority; }
    void SetPriority(TzuMessagePriority value);
    // Local date and time; 0 when the message's date could not be read.
    TDateTime Date() const { return fDate; }
    void SetDate(TDateTime value);
    // The sender's offset from UTC, as a fraction of a day (UTC = Date - bias).
    TDateTime TimeZoneBias() const { return fTimeZoneBias; }
    const std::string& CharSet() const { return fCharSet; }
    void SetCharSet(std::string value);
    const std::string& ContentType() const { return fContentType; }
    void SetContentType(std::string value);
    const std::string& ContentSubType() const { return fContentSubType; }
    void SetContentSubType(std::string value);
    const std::string& ContentDisposition() const { return fContentDisposition; }
    void SetContentDisposition(std::string value);
    TzuMessageFormat MessageFormat() const { return fMessageFormat; }
    void SetMessageFormat(TzuMessageFormat value);
    TzuEncodeMethod Encoding() const { return fEncoding; }
    void SetEncoding(TzuEncodeMethod value);
    TzuEncodeMethod HeaderEncoding() const { return fHeaderEncoding; }
    void SetHeaderEncoding(TzuEncodeMethod value);
    const std::string& MimeOLE() const { return fMimeOLE; }
    void SetMimeOLE(std::string value);
    const std::string& Mailer() const { return fMailer; }
    void SetMailer(std::string value);
    const std::string& ReplyTo() const { return fReplyTo; }
    void SetReplyTo(std::string value);
    TzuStringList& References() { return fReferences; }
    const TzuStringList& References() const { return fReferences; }
    void SetReferences(const TzuStringList& value) { fReferences.Assign(value); }
    TzuStringList& NewsGroups() { return fNewsGroups; }
    const TzuStringList& NewsGroups() const { return fNewsGroups; }
    void SetNewsGroups(const TzuStringList& value) { fNewsGroups.Assign(value); }
    TzuStringList& ExtraFields() { return fExtraFields; }
    const TzuStringList& ExtraFields() const { return fExtraFields; }
    void SetExtraFields(const TzuStringList& value) { fExtraFields.Assign(value); }
    const std::string& ReadReceiptTo() const { return fReadReceiptTo; }
    void SetReadReceiptTo(std::string value);
    const std::string& MessageID() const { return fMessageID; }
    void SetMessageID(std::string value);
    const std::string& InReplyTo() const { return fInReplyTo; }
    void SetInReplyTo(std::string value);
    const std::string& ListUnsubscribe() const { return fListUnsubscribe; }
    void SetListUnsubscribe(std::string value);
    int CharsPerLine() const { return fCharsPerLine; }
    void SetCharsPerLine(int value);
    bool AllowESC() const { return fAllowESC; }
    void SetAllowESC(bool value);
    bool UseHeaderEncodingExtensions() const { return fUseHeaderEncodingExtensions; }
    void SetUseHeaderEncodingExtensions(bool value);
    TzuMessageErrorProcessing ErrorProcessing() const { return fErrorProcessing; }
    void SetErrorProcessing(TzuMessageErrorProcessing value);
    // Multipart levels read as such; a multipart nested deeper is kept whole as an
    // opaque attachment. Reading is recursive, so the value is kept within
    // kMaxNestingDepthLimit, which leaves the stack room to spare.
    int MaxNestingDepth() const { return fMaxNestingDepth; }
    void SetMaxNestingDepth(int value);
    static constexpr int kMaxNestingDepthLimit = 1000;
    // Parts read as such in the whole message, nested ones included; from the
    // part that reaches the limit on, the rest of its multipart is kept as one
    // opaque attachment.
    int MaxPartCount() const { return fMaxPartCount; }
    void SetMaxPartCount(int value);

    const std::string& Boundary() const { return fBoundary; }
    void SetBoundary(std::string value) { fBoundary = std::move(value); }
    const TzuStringList& RawHeader() const { return fRawHeader; }
    int BodyStart() const { return fBodyStart; }
    const TzuStringList& KnownFields() const { return fKnownFields; }

    // --- events -------------------------------------------------------------------
    TzuNotifyEvent OnChanged;
    TzuGetBodyStreamEvent OnSaveAttachment;
    TzuGetBodyStreamEvent OnLoadAttachment;
    TzuAttachmentSavedEvent OnAttachmentSaved;
    TzuBodyDataAddedEvent OnDataAdded;
    TzuBodyEncodingProgress OnEncodingProgress;

    // Raised through the outermost message by bodies and nested messages.
    virtual void DoSaveAttachment(TzuAttachmentBody* body, std::string& fileName,
                                  std::unique_ptr<TzuStream>& data, bool& handled);
    virtual void DoLoadAttachment(TzuAttachmentBody* body, std::string& fileName,
                                  std::unique_ptr<TzuStream>& data, bool& handled);
    virtual void DoAttachmentSaved(TzuAttachmentBody* body, const std::string& fileName,
                                   TzuStream& data);
    virtual void DoDataAdded(TzuMessageBody* body, TzuStream& data);
    virtual void DoEncodingProgress(TzuMessageBody* body, std::int64_t bytesProceed,
                                    std::int64_t totalBytes);
    void Changed();

  protected:
    virtual TzuMessageBody& CreateBody(TzuMessageBodies& bodies, std::string_view contentType,
                                       std::string_view disposition);
    virtual TzuMessageBody& CreateSingleBody(TzuMessageBodies& bodies);
    virtual TzuAttachmentBody& CreateUuAttachment(TzuMessageBodies& bodies, std::string fileName);
    virtual void DoChanged();
    virtual void ParseContentType(TzuMailHeaderFieldList& fieldList);
    virtual void AssignContentType(TzuMailHeaderFieldList& fieldList);
    virtual void FillKnownFields();
    virtual void ResetToDefaults();
    void Loaded() override;

  private:
    friend class TzuMultipartBody;
    friend class TzuMessageBody;
    void LoadHeader(const detail::TzuMessageSource& source);
    void LoadWhole(const detail::TzuMessageSource& source);
    void ParseMimeFields(TzuMailHeaderFieldList& fieldList);
    void ParseDate(TzuMailHeaderFieldList& fieldList);
    void ParseBodies(const detail::TzuMessageSource& source, int first, int last);
    bool ParseMultipartBodies(const detail::TzuMessageSource& source, int first, int last);
    void ParseSingleBody(const detail::TzuMessageSource& source, int first, int last);
    void ParsePart(const detail::TzuMessageSource& source, int headerFirst, int last);
    void FinishBody(TzuMessageBody* body, const detail::TzuMessageSource& source, int first,
                    int last);
    void FinishUuBody(TzuMessageBody* body, const detail::TzuMessageSource& source, int first,
                      int last);
    // Names an attached message without a file name after its subject.
    void KeepRestOfMultipart(const detail::TzuMessageSource& source, int first, int last);
    void NameAttachedMessage(TzuMessageBody* body, const detail::TzuMessageSource& source,
                             int first, int last);
    void StoreCharSet(std::string value);
    void RemoveEmptyTextBodies();
    void CollectExtraFields(TzuStringList& headerLines, const TzuStringList& knownFields,
                            TzuStringList& target) const;
    TzuMailMessage& Outermost();

    template <class T>
    void SetValue(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        Changed();
    }

    TzuMessageBodies fBodies;
    std::string fSubject;
    TzuEmailAddressItem fFrom;
    TzuEmailAddressList fToList;
    TzuEmailAddressList fCCList;
    TzuEmailAddressList fBCCList;
    TzuMessagePriority fPriority = TzuMessagePriority::mpNormal;
    TDateTime fDate = 0;
    TDateTime fTimeZoneBias = 0;
    std::string fCharSet = "iso-8859-1";
    // The charset the application set (or the default), which Clear restores:
    // one parsed from a message must not carry over to the next.
    std::string fConfiguredCharSet = "iso-8859-1";
    std::string fContentType = "text/plain";
    std::string fContentSubType;
    std::string fContentDisposition;
    TzuMessageFormat fMessageFormat = TzuMessageFormat::mfNone;
    TzuEncodeMethod fEncoding = TzuEncodeMethod::cmNone;
    TzuEncodeMethod fHeaderEncoding = TzuEncodeMethod::cmNone;
    std::string fMimeOLE;
    std::string fMailer;
    std::string fReplyTo;
    TzuStringList fReferences;
    TzuStringList fNewsGroups;
    TzuStringList fExtraFields;
    std::string fReadReceiptTo;
    std::string fMessageID;
    std::string fInReplyTo;
    std::string fListUnsubscribe;
    int fCharsPerLine = 76;
    bool fAllowESC = false;
    bool fUseHeaderEncodingExtensions = false;
    TzuMessageErrorProcessing fErrorProcessing = TzuMessageErrorProcessing::meExtractMaximumData;
    int fMaxNestingDepth = 50;
    int fMaxPartCount = 10000;
    // Parts read so far by the load in progress (kept by the outermost message).
    int fPartCount = 0;

    std::string fBoundary;
    TzuStringList fRawHeader;
    int fBodyStart = 0;
    TzuStringList fKnownFields;
    int fUpdateCount = 0;
    int fParseCount = 0;
    // 0 for a top-level message; a multipart body's message is one deeper.
    int fDepth = 0;
    // The message whose changes and events a nested message reports to.
    TzuMailMessage* fOuter = nullptr;
    TzuStringList fBodyText;
};

}  // namespace zu
