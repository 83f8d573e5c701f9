#pragma once

#include "platform/update/UpdateFramework.h"

// The updater's delegate: keeps Updates::waiting (the version the menu offers) current.
class UpdateNews final : public UpdaterDelegate
{
public:
    void didFindValidUpdate(const QString& version) override;
    void didNotFindUpdate() override;
    void userDidMakeChoice(UpdateChoice choice, const QString& version) override;
};
