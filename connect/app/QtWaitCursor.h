#pragma once
// The Qt side of the engine's wait cursor: an application-wide override
// cursor, shown over every window of the program while the engine works.
//
// Thread: the user-interface thread, after the QApplication exists.

// Makes the engine's AWaitCursor show Qt's wait cursor.
void InstallQtWaitCursor();
