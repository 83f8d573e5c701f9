/*
 * Passes the updater's findings on to the waiting version in Updates.
 */
#include "app/updates/UpdateNews.h"

#include "app/updates/Updates.h"

void UpdateNews::didFindValidUpdate(const QString& version)
{
    Updates::setWaiting(version);
}

void UpdateNews::didNotFindUpdate()
{
    Updates::setWaiting(std::nullopt);
}

void UpdateNews::userDidMakeChoice(UpdateChoice choice, const QString&)
{
    // Install and dismiss leave the version waiting, so "Later" keeps the offer.
    if (choice == UpdateChoice::skip)
        Updates::setWaiting(std::nullopt);
}
