#pragma once
// The pictures of the main form's buttons: the five transport buttons, the
// set buttons beside the time fields, and each row's file information and
// file buttons. Drawn once at run time, so they stay sharp at any scale.
//
// Thread: the user-interface thread only.

#include <QPixmap>

enum ATransportPicture {
    kPictureRewind,
    kPictureForward,
    kPictureStop,
    kPicturePlay,
    kPictureTransfer,
    kPictureSet,
    kPictureInfo,
    kPictureFile,
};

QPixmap TransportPicture(ATransportPicture which);
