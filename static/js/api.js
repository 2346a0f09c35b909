// Calls to the service's JSON routes from the pages. Every answer comes
// back as { status, body, ok } where body is the parsed JSON object or null;
// the device-missing page (an HTML answer) and a locked service are told
// apart so a page can say what happened.
// A device chosen in the page's own address (?device=ID) holds for the
// page's calls too; otherwise the picker's cookie chooses.
function forThisDevice(url) {
  const device = new URLSearchParams(location.search).get('device');
  if (!device) return url;
  const target = new URL(url, location.href);
  if (!target.searchParams.has('device')) target.searchParams.set('device', device);
  return target.pathname + target.search;
}

export async function call(url, { method = 'GET', fields = null } = {}) {
  url = forThisDevice(url);
  const init = { method, headers: { Accept: 'application/json' }, cache: 'no-store' };
  if (fields) init.body = new URLSearchParams(fields);
  let answer;
  try {
    answer = await fetch(url, init);
  } catch {
    return { status: 0, ok: false, body: null, problem: 'The service did not answer.' };
  }
  const type = answer.headers.get('content-type') ?? '';
  let body = null;
  if (type.includes('application/json')) {
    try {
      body = await answer.json();
    } catch {
      body = null;
    }
  }
  let problem = '';
  if (answer.status === 401) problem = 'The service is locked. Sign in on the lock page, then try again.';
  else if (type.includes('text/html')) problem = 'No device connected or unauthorized.';
  else if (!answer.ok) problem = (body && typeof body.error === 'string' && body.error) || `The service answered ${answer.status}.`;
  return { status: answer.status, ok: answer.ok && !problem, body, problem };
}

// Asks before a change to the device, in the page's own dialog (no
// window.confirm: it blocks the page and cannot be styled or labelled).
export function confirmAction(question, confirmLabel) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    dialog.className = 'confirm-dialog';
    dialog.setAttribute('aria-labelledby', 'confirm-question');
    const text = document.createElement('p');
    text.id = 'confirm-question';
    text.textContent = question;
    const buttons = document.createElement('p');
    buttons.className = 'actions';
    const yes = Object.assign(document.createElement('button'), { type: 'button', className: 'btn btn-primary', textContent: confirmLabel });
    const no = Object.assign(document.createElement('button'), { type: 'button', className: 'btn', textContent: 'Cancel' });
    buttons.append(yes, no);
    dialog.append(text, buttons);
    document.body.append(dialog);
    const finish = (answer) => {
      dialog.close();
      dialog.remove();
      resolve(answer);
    };
    yes.addEventListener('click', () => finish(true));
    no.addEventListener('click', () => finish(false));
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      finish(false);
    });
    dialog.showModal();
    no.focus();
  });
}
