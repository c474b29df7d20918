// Draws the window's banner and folder icon into PNG files in the folder given
// on the command line. The PNGs are committed; run this only to change them:
//   cmake --build BUILD --target zu_app_images
//   QT_QPA_PLATFORM=offscreen BUILD/src/app/zu_app_images src/app/images
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

constexpr int kBannerHeight = 78;
const QColor kTop(0x1d, 0x4e, 0x89);
const QColor kBottom(0x12, 0x33, 0x5c);
const QColor kAccent(0xf2, 0xb6, 0x3c);

// Every banner piece shares one vertical gradient, so the stretched middle
// meets both ends without a seam.
QImage BannerPiece(int width) {
    QImage image(width, kBannerHeight, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, kBannerHeight);
    g.setColorAt(0, kTop);
    g.setColorAt(1, kBottom);
    p.fillRect(image.rect(), g);
    p.fillRect(0, kBannerHeight - 3, width, 3, kAccent);
    return image;
}

void DrawEnvelope(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kAccent, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 4, 4);
    QPainterPath flap;
    flap.moveTo(r.left() + 2, r.top() + 3);
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
    flap.lineTo(r.right() - 2, r.top() + 3);
    p.drawPath(flap);
}

QImage BannerLeft() {
    QImage image = BannerPiece(406);
    QPainter p(&image);
    DrawEnvelope(p, QRectF(22, 20, 52, 36));
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(24);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(92, 12, 310, 32), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("zu IMAP4 reader"));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(12);
    p.setFont(sub);
    p.setPen(QColor(0xc8, 0xd8, 0xec));
    p.drawText(QRect(93, 44, 310, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Internet components sample"));
    return image;
}

QImage BannerRight() {
    QImage image = BannerPiece(209);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(QColor(0xc8, 0xd8, 0xec));
    p.drawText(QRect(0, 0, 190, kBannerHeight - 3), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Help and support \u203a"));
    return image;
}

QImage Folder() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge(0xa0, 0x6d, 0x12);
    QPainterPath tab;
    tab.moveTo(1.5, 4.5);
    tab.lineTo(1.5, 2.5);
    tab.lineTo(6.0, 2.5);
    tab.lineTo(7.5, 4.5);
    tab.closeSubpath();
    p.setPen(QPen(edge, 1));
    p.setBrush(QColor(0xe8, 0xb0, 0x3a));
    p.drawPath(tab);
    p.setBrush(QColor(0xf6, 0xc8, 0x5a));
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9.5), 1.2, 1.2);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = BannerLeft().save(out.filePath(QStringLiteral("banner-left.png")));
    ok = BannerPiece(8).save(out.filePath(QStringLiteral("banner-middle.png"))) && ok;
    ok = BannerRight().save(out.filePath(QStringLiteral("banner-right.png"))) && ok;
    ok = Folder().save(out.filePath(QStringLiteral("folder.png"))) && ok;
    return ok ? 0 : 1;
}
