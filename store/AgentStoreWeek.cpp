#include "store/AgentStore.h"
#include "store/StoreFollowUps.h"
#include "store/WeekReportService.h"

// The week summary and its details, which take the card's place while they show.

void AgentStore::setShowingWeek(bool on)
{
    if (m_showingWeek == on)
        return;
    m_showingWeek = on;
    if (!on && m_showingDetails)
        setShowingDetails(false);
    Q_EMIT changed();
}

void AgentStore::setShowingDetails(bool on)
{
    if (m_showingDetails == on)
        return;
    const bool closing = m_showingDetails && !on;
    m_showingDetails = on;
    // The card narrows from the details' width back to the summary's, and may leave the pointer outside.
    if (closing && m_expanded)
        m_shrank = true;
    Q_EMIT changed();
}

void AgentStore::toggleWeek()
{
    if (m_showingWeek) {
        setShowingWeek(false);
        return;
    }
    cancelCollapse();
    // The card keeps its width while the report shows.
    if (const std::optional<double> width = m_followUps.cardWidth())
        m_weekWidth = *width;
    setShowingAllChats(false);
    setShowingWeek(true);
    m_services.week.refreshSummary();
}

void AgentStore::showDetails(bool on)
{
    if (on == m_showingDetails || (on && !m_showingWeek))
        return;
    cancelCollapse();
    if (on)
        m_services.week.openDetails();
    setShowingDetails(on);
}
