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

#include "base/zuByteBuffer.h"
#include "base/zuComponent.h"
#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "mail/zuAttachmentList.h"
#include "mail/zuEmailAddress.h"
#include "mail/zuEncoder.h"
#include "mail/zuFileName.h"
#include "mail/zuMessageBody.h"
#include "mail/zuMessageVerifier.h"

namespace zu {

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
    // kept as they are (CR LF, LF or CR). The message takes the bytes: its text
    // bodies are read from them where they need no decoding. 4 GiB or more
    // raise EzuRangeError.
    void LoadMessageBytes(std::string&& bytes);
    // The same with bytes received in place (an IMAP literal), taken over.
    void LoadMessageBytes(TzuByteBuffer&& bytes);
    // The same with a copy of `bytes`, which need only live for the call.
    void LoadMessageBytes(std::string_view bytes);
    void LoadMessageBytes(const char* bytes) {
        LoadMessageBytes(bytes ? std::string_view(bytes) : std::string_view());
    }
    // The rest of `stream`, as LoadMessageBytes.
    void LoadMessageStream(TzuStream& stream);

    // The text to show: the first text/html part's lines, else those of every
    // text/plain part, else those of every text part. Belongs to the message and
    // is emptied by the next change.
    const TzuStringList& GetBodyText();
    // Every attachment body, and every inline image body, in the order they
    // stand in the message, nested parts included. Built on first use and kept
    // until the next change; they belong to the message.
    const TzuAttachmentList& GetAttachmentList();
    const TzuImageList& GetImageList();
    // While a body's data is being decoded (in the handlers of OnDataAdded,
    // OnAttachmentSaved and OnSaveAttachment, and in the overrides behind
    // them): that data as received, its transfer encoding still applied, with
    // the line ends between its lines and none after the last. Read in place
    // from the loaded lines or bytes, so it is read-only; at any other time it
    // is empty. The same stream for the message's whole life, on the outermost
    // message for a nested one.
    TzuStream& DataStream();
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
    // Assigning copies the addresses (Name and Email) of `value`.
    TzuEmailAddressList& ToList() { return fToList; }
    const TzuEmailAddressList& ToList() const { return fToList; }
    void SetToList(const TzuEmailAddressList& value) { fToList.Assign(value); }
    TzuEmailAddressList& CCList() { return fCCList; }
    const TzuEmailAddressList& CCList() const { return fCCList; }
    void SetCCList(const TzuEmailAddressList& value) { fCCList.Assign(value); }
    TzuEmailAddressList& BCCList() { return fBCCList; }
    const TzuEmailAddressList& BCCList() const { return fBCCList; }
    void SetBCCList(const TzuEmailAddressList& value) { fBCCList.Assign(value); }
    TzuMessagePriority Priority() const { return fPriority; }
    void SetPriority(TzuMessagePriority value);
    // Local date and time; 0 when the message's date could not be read.
    TDateTime Date() const { return fDate; }
    void SetDate(TDateTime value);
    // The sender's offset from UTC, as a fraction of a day (UTC = Date - bias).
    TDateTime TimeZoneBias() const { return fTimeZoneBias; }
    // The charset the header names, else the one set here (iso-8859-1 unless
    // set): bodies are written in it and raw 8-bit header text that is not
    // UTF-8 is read in it. Received text that names no charset is read as
    // UTF-8 (bytes that are not, as windows-1252) whatever this says.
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
    // Checks the signatures of every whole message loaded (not owned; cleared
    // when it is destroyed). A failure it reports leaves the message loaded
    // and passes out of the load.
    TzuMessageVerifier* Dkim() const { return fDkim; }
    void SetDkim(TzuMessageVerifier* value);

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
    // The body of a message that is not multipart (or whose boundary never
    // occurs), created in `bodies`: an attachment when the message's
    // disposition or type says so, else text. `lines` are the message's header
    // lines as received, up to the empty line that ends them (what RawHeader
    // holds): the body reads its header from them.
    virtual TzuMessageBody& CreateSingleBody(const TzuStringList& lines, TzuMessageBodies& bodies);
    virtual TzuAttachmentBody& CreateUuAttachment(TzuMessageBodies& bodies, std::string fileName);
    void DoChanged() override;
    virtual void ParseContentType(TzuMailHeaderFieldList& fieldList);
    virtual void AssignContentType(TzuMailHeaderFieldList& fieldList);
    virtual void FillKnownFields();
    virtual void ResetToDefaults();
    void Loaded() override;
    void Notification(TzuComponent* aComponent, TzuOperation operation) override;

  private:
    friend class TzuMultipartBody;
    friend class TzuMessageBody;
    friend class TzuMessageBodies;
    void LoadHeader(const detail::TzuMessageSource& source);
    void LoadWhole(const detail::TzuMessageSource& source,
                   std::shared_ptr<const detail::TzuMessageBytes> bytes);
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
    // Bodies were added to or removed from a list of this message's tree.
    void BodiesRestructured() { ++Outermost().fBodiesGeneration; }

    template <class T>
    void SetValue(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        Changed();
    }

    TzuMessageVerifier* fDkim = nullptr;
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
    TzuAttachmentList fAttachmentList;
    TzuImageList fImageList;
    // Counts the times bodies were added or removed anywhere in the message,
    // nested parts included (kept by the outermost message).
    std::uint64_t fBodiesGeneration = 0;
    // The part being decoded and the stream that reads it (both kept by the
    // outermost message).
    detail::TzuCurrentPart fCurrentPart;
    std::uint64_t fPartSerial = 0;
    std::unique_ptr<detail::TzuPartDataStream> fDataStream;
    // The bytes the message was loaded from, which its text bodies share.
    std::shared_ptr<const detail::TzuMessageBytes> fReceivedBytes;
};

}  // namespace zu
