#pragma once

class QCoreApplication;

// Loads Qt's own Russian texts (standard buttons, the context menus of text
// fields) into `app`, when the system has them; the window works without.
void installQtRussianTranslation(QCoreApplication& app);
