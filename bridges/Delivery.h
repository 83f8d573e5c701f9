#pragma once

#include "bridges/ReplyBridges.h"

// Runs a bridge job whose failures are thrown as reply errors, and answers its outcome as a delivery result.
template <typename Job> DeliveryResult delivery(Job&& job)
{
    try {
        job();
        return std::nullopt;
    } catch (const ReplyError& error) {
        return error;
    }
}
