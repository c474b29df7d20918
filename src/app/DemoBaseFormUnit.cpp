#include "app/DemoBaseFormUnit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/zuDesktop.h"

static void InitImages() {
    Q_INIT_RESOURCE(images);
}

namespace zu {

TzuImage::TzuImage(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void TzuImage::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick)
        OnClick();
}

TzuDemoBaseForm::TzuDemoBaseForm(std::string supportUrl, QWidget* parent)
    : QWidget(parent), fSupportUrl(std::move(supportUrl)) {
    InitImages();
    // The client area of a 639 x 480 window with the usual frame.
    resize(623, 441);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlLogo = new QFrame(this);
    pnlLogo->setObjectName(QStringLiteral("pnlLogo"));
    pnlLogo->setFrameShape(QFrame::NoFrame);
    pnlLogo->setFixedHeight(78);
    auto* banner = new QHBoxLayout(pnlLogo);
    banner->setContentsMargins(0, 0, 0, 0);
    banner->setSpacing(0);
    auto image = [&](const char* name, const char* file, int width) {
        auto* im = new TzuImage(pnlLogo);
        im->setObjectName(QString::fromLatin1(name));
        im->setPixmap(QPixmap(QStringLiteral(":/zu-imap-reader/") + QString::fromLatin1(file)));
        if (width > 0) {
            im->setFixedWidth(width);
        } else {
            im->setScaledContents(true);
            im->setMinimumWidth(0);
            im->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        }
        im->setFixedHeight(78);
        im->OnClick = Handler([this] { imLogoLeftClick(); });
        banner->addWidget(im, width > 0 ? 0 : 1);
        return im;
    };
    imLogoLeft = image("imLogoLeft", "banner-left.png", 406);
    imLogoMiggle = image("imLogoMiggle", "banner-middle.png", 0);
    imLogoRight = image("imLogoRight", "banner-right.png", 209);
    layout->addWidget(pnlLogo);

    pnlMain = new QFrame(this);
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    pnlMain->setFrameShape(QFrame::NoFrame);
    layout->addWidget(pnlMain, 1);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TzuDemoBaseForm::~TzuDemoBaseForm() = default;

std::string TzuDemoBaseForm::GetSupportUrl() const {
    return fSupportUrl;
}

void TzuDemoBaseForm::imLogoLeftClick() {
    ShellOpen(GetSupportUrl());
    showNormal();
}

void TzuDemoBaseForm::RunHandler(const std::function<void()>& handler) {
    ++fHandlerDepth;
    try {
        handler();
    } catch (...) {
        // A handler ended by the window's own close (its wait was aborted) has
        // nothing left to tell.
        if (!fClosePending) ShowError(std::current_exception());
    }
    if (--fHandlerDepth == 0 && fClosePending) {
        fClosePending = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void TzuDemoBaseForm::ShowError(std::exception_ptr error) {
    ShowException(this, error);
}

void TzuDemoBaseForm::closeEvent(QCloseEvent* event) {
    if (fHandlerDepth == 0) {
        QWidget::closeEvent(event);
        return;
    }
    // Destroying the window now would pull it from under the waiting handler.
    event->ignore();
    if (fClosePending) return;
    fClosePending = true;
    try {
        AbortWaits();
    } catch (...) {
        // The window is going away; the handler's own error ends it anyway.
    }
}

}  // namespace zu
