// The battery card's words, from what the device reports and nothing more:
// the page's own "level" line gives the charge; the full report
// (/system/battery) adds whether it is charging, from what, its health and
// temperature. Without the report the card states the charge alone rather
// than guessing a state from the number.

const SOURCES = { AC: 'a charger', USB: 'USB', Wireless: 'a wireless charger', Dock: 'the dock' };
const HEALTH = {
  good: 'Good',
  overheat: 'Overheating',
  dead: 'Dead',
  'over voltage': 'Over voltage',
  failure: 'Failing',
  cold: 'Too cold',
  unknown: 'Not reported',
};

function sourceText(poweredBy) {
  const known = (poweredBy ?? []).filter((s) => SOURCES[s]);
  return known.length ? known.map((s) => SOURCES[s]).join(' and ') : null;
}

function stateText(report) {
  if (report.present === false) return 'No battery present';
  const source = sourceText(report.powered_by);
  switch (report.status) {
    case 'charging': return source ? `Charging from ${source}` : 'Charging';
    case 'full': return source ? `Fully charged, on ${source}` : 'Fully charged';
    case 'discharging': return 'On battery';
    case 'not charging': return source ? `On ${source}, not charging` : 'Not charging';
    default: return null;
  }
}

/**
 * level: the charge from the page's "level" line (0..100) or null;
 * report: the members of /system/battery's "report", or null.
 * -> { percent, state, concern, details: [[label, value, concern]] }
 * where state is null when the device did not say, and concern marks
 * what deserves a warning colour.
 */
export function describeBattery(level, report) {
  let percent = level;
  if (report && report.level != null && report.level >= 0) {
    const scale = report.scale > 0 ? report.scale : 100;
    percent = Math.round((report.level / scale) * 100);
  }
  if (percent != null && (percent < 0 || percent > 100)) percent = null;
  const details = [];
  let state = null;
  let concern = false;
  if (report) {
    state = stateText(report);
    if (report.health) {
      const bad = !['good', 'unknown'].includes(report.health);
      concern ||= bad;
      details.push(['Health', HEALTH[report.health] ?? report.health, bad]);
    }
    if (report.temperature_c != null) {
      const hot = report.temperature_c >= 45;
      concern ||= hot;
      details.push(['Temperature', `${report.temperature_c.toFixed(1)} °C`, hot]);
    }
    if (report.voltage_mv != null && report.voltage_mv > 0) details.push(['Voltage', `${(report.voltage_mv / 1000).toFixed(2)} V`, false]);
    if (report.technology) details.push(['Technology', report.technology, false]);
  }
  return { percent, state, concern, details };
}
