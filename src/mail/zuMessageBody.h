// The bodies of a message, one per MIME part: text held as lines, attachments
// whose decoded data goes to a stream the application supplies, inline images,
// and nested multiparts holding a message of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "mail/zuEncoder.h"

namespace zu {

class TzuMailHeaderFieldList;
class TzuMailMessage;
class TzuMessageBodies;
class TzuMessageBody;
class TzuAttachmentBody;

namespace detail {
class TzuMessageSource;
class TzuMessageBytes;

// A text body's text with where each of its lines starts: a range of the
// received bytes when the text is those bytes, else text of its own.
class TzuBodyText {
  public:
    // Lines first..last-1 of `bytes`, with the line ends between them.
    void SetShared(std::shared_ptr<const TzuMessageBytes> bytes, int first, int last);
    // Takes `text`; false (and nothing taken or held) when it is too large for
    // the line index.
    bool SetOwn(std::string& text);
    void Clear();
    // Whether the text is a range of `bytes`.
    bool Shares(const TzuMessageBytes* bytes) const { return fShared.get() == bytes; }

    int LineCount() const { return fLineCount; }
    std::string_view Line(int index) const;
    std::string_view Text() const;

  private:
    std::shared_ptr<const TzuMessageBytes> fShared;
    int fFirst = 0;
    int fLast = 0;
    int fLineCount = 0;
    std::string fOwn;
    // Of the text of its own: one more than there are lines, the end.
    std::vector<std::uint32_t> fStarts;
};

// The received lines a body's data is read from, while it is being read.
struct TzuReceivedLines {
    std::shared_ptr<const TzuMessageBytes> Bytes;
    int First = 0;
    int Last = 0;
};

// The part whose data the message is decoding: lines First..Last-1 of Source,
// or none. Serial tells one part from the next.
struct TzuCurrentPart {
    const TzuMessageSource* Source = nullptr;
    int First = 0;
    int Last = 0;
    std::uint64_t Serial = 0;
};

class TzuPartDataStream;
}  // namespace detail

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

// The bodies of one message, in order; owns them.
class TzuMessageBodies : public TzuObject {
  public:
    explicit TzuMessageBodies(TzuMailMessage* ownerMessage)
        : fOwnerMessage(ownerMessage), fHolder(ownerMessage) {}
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
    friend class TzuMailMessage;
    void Add(std::unique_ptr<TzuMessageBody> body);
    void Changed();
    // Bodies were added or removed: the lists that point at bodies are out of date.
    void Restructured();

    TzuMailMessage* fOwnerMessage;
    // The message whose list this is (a nested message for the bodies of a
    // multipart body, whose owner message is the outermost one).
    TzuMailMessage* fHolder;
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
    // Whether data decoded now is added to data the body already holds (rather
    // than replacing it), so that DecodedSize counts both.
    virtual bool AddsData() const { return false; }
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
    // Set by the message around ParseReceivedData when the data is a range of
    // the received bytes.
    detail::TzuReceivedLines fReceived;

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
    // The decoded text as lines, always valid UTF-8. When the text is held as
    // such (see Text), the list is built on first use and kept; a change to it
    // makes it the text.
    TzuStringList& Strings();
    const TzuStringList& Strings() const;
    // The same lines as views, valid until the body changes; no list is built.
    // An index outside 0..LineCount()-1 raises EzuRangeError.
    int LineCount() const;
    std::string_view Line(int index) const;
    // The decoded text: when it is the received bytes (no transfer encoding,
    // and ASCII, or valid UTF-8 where UTF-8 is meant) a view of them with their
    // line ends as received, else text of the body's own; once the lines have
    // been changed, each of them followed by CR LF (then valid until the next
    // call).
    std::string_view Text() const;
    // Whether every line is empty once trimmed.
    bool IsBlank() const;

    void Assign(const TzuMessageBody& source) override;
    void AssignHeader(TzuMailHeaderFieldList& fieldList) override;
    void ParseHeader(TzuMailHeaderFieldList& fieldList) override;
    std::unique_ptr<TzuStream> GetSourceStream() override;
    std::unique_ptr<TzuStream> GetDestinationStream() override;
    bool DecodesInPlace() const override { return true; }
    bool AddsData() const override;
    void AfterDecode(TzuStream& stream) override;
    void Clear() override;

  private:
    // Adds one piece of decoded text: `bytes` as it came (`received`), else
    // `converted`. The first piece is held as it is, a second (text around
    // uuencoded blocks) turns the body to lines.
    void AddText(std::string_view bytes, bool received, std::string converted);
    void BuildStrings() const;
    // The charset the received text is read in: "utf-8" (with a fallback for
    // the bytes that are not) unless a legacy charset is named.
    std::string ReadingCharSet() const;

    std::string fCharSet;
    // The charset the part's own Content-Type names, once its header is read
    // (empty when it names none).
    bool fLabelRead = false;
    std::string fLabel;
    detail::TzuBodyText fText;
    // Whether fText is the text; otherwise fStrings is.
    bool fHoldsText = false;
    mutable bool fStringsBuilt = false;
    mutable bool fBuildingStrings = false;
    mutable TzuStringList fStrings;
    mutable std::string fJoined;
};

class TzuAttachmentBody : public TzuMessageBody {
  public:
    explicit TzuAttachmentBody(TzuMessageBodies& bodies);

    // The name an attached message is saved under: the Subject of the header
    // that starts at line `startIndex` of `lines`, decoded, with ".eml"
    // appended, as a sanitised file name.
    std::string GetMessageFileName(int startIndex, const TzuStringList& lines) const;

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

}  // namespace zu
