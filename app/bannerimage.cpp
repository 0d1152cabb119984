#include "app/bannerimage.h"

#include <QPainter>

#include <cmath>

QRect PicturePlacement(QSize picture, QSize area)
{
    if (picture.isEmpty() || area.isEmpty()) return {};
    // 64-bit products: a picture of tens of thousands of pixels must not overflow.
    long long w = picture.width();
    long long h = picture.height();
    if (w > area.width() || h > area.height()) {
        w = area.width();
        h = static_cast<long long>(picture.height()) * w / picture.width();
        if (h > area.height()) {
            h = area.height();
            w = static_cast<long long>(picture.width()) * h / picture.height();
        }
    }
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    return {(area.width() - iw) / 2, (area.height() - ih) / 2, iw, ih};
}

BannerImage::BannerImage(QWidget* parent) : QWidget(parent)
{
    // No background of its own: the white of the panel shows on both sides of the picture.
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

void BannerImage::setPicture(const QPixmap& picture)
{
    m_picture = picture.toImage();
    m_scaled = QImage();
    update();
}

QRect BannerImage::PictureRect() const
{
    const qreal ratio = devicePixelRatioF();
    const QSize area(static_cast<int>(std::lround(width() * ratio)),
                     static_cast<int>(std::lround(height() * ratio)));
    return PicturePlacement(m_picture.size(), area);
}

void BannerImage::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull()) return;
    const QRect target = PictureRect();
    if (target.isEmpty()) return;
    if (m_scaled.size() != target.size()) {
        m_scaled =
            target.size() == m_picture.size()
                ? m_picture
                : m_picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Drawn pixel for pixel in device coordinates, so that no second scaling blurs it.
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    painter.scale(1.0 / ratio, 1.0 / ratio);
    painter.drawImage(target.topLeft(), m_scaled);
}
