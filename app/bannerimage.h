// The picture control of the banner strip: draws its picture centred, shrunk to fit with
// its proportions kept and smoothed, and never enlarged.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QWidget>

// Where a picture of `picture` pixels is drawn inside an area of `area` pixels: shrunk
// (rounded down) to fit when it is wider or higher than the area, never enlarged, then
// centred with integer division.
QRect PicturePlacement(QSize picture, QSize area);

class BannerImage : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)

public:
    explicit BannerImage(QWidget* parent = nullptr);

    QPixmap picture() const { return QPixmap::fromImage(m_picture); }
    void setPicture(const QPixmap& picture);

    // The picture's rectangle inside the control, in device pixels of the screen that
    // shows it (at 120 pixels per inch, 567 x 278 at 117, 0 for the banner).
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    QImage m_scaled;  // the picture as last drawn, kept until the size or density changes
};
