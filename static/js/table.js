// A table of records that sorts by any column (buttons in the headers,
// aria-sort on the sorted one) and shows the first few rows with a
// "Show all" button. update() replaces the records and keeps the reader's
// choice of sort and length. Cell text only ever enters through
// textContent.
import { el } from './dom.js';

/**
 * options.label     accessible name of the table (and its scroll region)
 * options.columns   [{ key, label, unit, numeric, className, value(row),
 *                      text(row), cell(row, td) }]  value for sorting (null sorts last),
 *                   text for the cell, or cell to fill the td itself
 * options.sort      { key, descending } to start with
 * options.limit     rows shown before "Show all"
 * options.noun      "processes", for "Show all 122 processes"
 */
export function sortableTable(container, { label, columns, sort, limit = 10, noun = 'rows' }) {
  const state = { key: sort.key, descending: sort.descending, all: false, rows: [] };
  const region = el('div', 'table-wrap');
  region.tabIndex = 0;
  region.setAttribute('role', 'region');
  region.setAttribute('aria-label', label);
  const table = el('table', 'data-table sortable');
  const caption = el('caption', 'visually-hidden');
  table.append(caption);
  const headRow = el('tr');
  const headers = new Map();
  for (const column of columns) {
    const th = el('th', [column.numeric ? 'num' : null, column.className].filter(Boolean).join(' ') || null);
    th.scope = 'col';
    const button = el('button', 'sort-button');
    button.type = 'button';
    button.append(el('span', null, column.label));
    if (column.unit) button.append(el('span', 'unit', `(${column.unit})`));
    button.append(el('span', 'sort-mark'));
    button.querySelector('.sort-mark').setAttribute('aria-hidden', 'true');
    button.addEventListener('click', () => {
      if (state.key === column.key) state.descending = !state.descending;
      else Object.assign(state, { key: column.key, descending: Boolean(column.numeric) });
      render();
    });
    th.append(button);
    headers.set(column.key, th);
    headRow.append(th);
  }
  table.createTHead().append(headRow);
  const body = table.createTBody();
  region.append(table);

  const foot = el('p', 'table-foot');
  const count = el('span', 'table-count');
  const more = el('button', 'btn btn-small');
  more.type = 'button';
  more.addEventListener('click', () => {
    state.all = !state.all;
    render();
  });
  foot.append(count, more);
  container.replaceChildren(region, foot);

  function compare(a, b) {
    const column = columns.find((c) => c.key === state.key);
    const va = column.value(a);
    const vb = column.value(b);
    if (va == null || vb == null) return (va == null) - (vb == null);
    const order = typeof va === 'number' && typeof vb === 'number' ? va - vb : String(va).localeCompare(String(vb));
    return state.descending ? -order : order;
  }

  function render() {
    const sorted = [...state.rows].sort(compare);
    const shown = state.all ? sorted : sorted.slice(0, limit);
    body.replaceChildren(...shown.map((row) => {
      const tr = el('tr');
      for (const column of columns) {
        const td = el('td', [column.numeric ? 'num' : null, column.className].filter(Boolean).join(' ') || null);
        if (column.cell) column.cell(row, td);
        else td.textContent = column.text ? column.text(row) : String(column.value(row) ?? '—');
        tr.append(td);
      }
      return tr;
    }));
    for (const [key, th] of headers) {
      const on = key === state.key;
      if (on) th.setAttribute('aria-sort', state.descending ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
      th.querySelector('.sort-mark').textContent = on ? (state.descending ? '▼' : '▲') : '';
    }
    const sortedBy = columns.find((c) => c.key === state.key).label;
    caption.textContent = `${label}, sorted by ${sortedBy}, ${state.descending ? 'descending' : 'ascending'}`;
    const total = state.rows.length;
    count.textContent = shown.length < total ? `${shown.length} of ${total} ${noun}` : `${total} ${noun}`;
    more.hidden = total <= limit;
    more.textContent = state.all ? `Show the first ${limit}` : `Show all ${total} ${noun}`;
    more.setAttribute('aria-expanded', String(state.all));
  }

  return {
    element: region,
    update(rows) {
      state.rows = rows;
      render();
    },
  };
}
