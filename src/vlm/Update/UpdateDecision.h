#pragma once

#include "vlm/Update/Updater.h"

// What the main window does with the outcome of one update check.
enum class UpdateAction
{
    ShowFailure, // a manual check failed, or an automatic one refused a description that claimed an update for
                 // this client: its message as a warning
    ShowLatest,  // a manual check found nothing newer: "已经是最新版本"
    Silent,      // an automatic check that failed or found nothing newer
    LogIgnored,  // an automatic check found a skipped, optional version
    Offer,       // the update prompt
};

// The decision table, top to bottom; the first row that matches wins.
UpdateAction decideUpdate(const Updater::StUpdateInfo &info);
