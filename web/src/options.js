// The option controls and the share options they make.
import { invoke } from './bridge.js';
import { $, show } from './dom.js';

export function collectShareOptions() {
  const on = (id) => $(id).checked;
  return {
    mode: $('mode').value,
    requireAccessCode: on('code-enable'),
    // Sent exactly as typed: the share engine is the one that judges the code.
    accessCode: on('code-enable') ? $('code').value : null,
    allowUploads: on('uploads'),
    allowLanAccess: on('lan'),
    allowZip: on('zip'),
    useStableLink: on('stable'),
    expiry: 'manual',
  };
}

// Restores the options a share remembered; the code and uploads stay off on purpose.
export function restoreOptions(options) {
  if (options == null || typeof options !== 'object') return;
  $('mode').value = options.mode === 'website' ? 'website' : 'folder';
  $('lan').checked = options.allowLanAccess === true;
  $('zip').checked = options.allowZip !== false;
  $('stable').checked = options.useStableLink === true;
}

function onCodeSwitch(event) {
  show('code-input-row', event.target.checked);
  if (event.target.checked) $('code').focus();
}

async function onAutostartSwitch(event) {
  const box = event.target;
  const enabled = box.checked;
  try {
    await invoke('set_auto_start_sharing', { enabled });
  } catch {
    box.checked = !enabled;
  }
}

export function wireOptions() {
  $('code-enable').addEventListener('change', onCodeSwitch);
  $('autostart').addEventListener('change', onAutostartSwitch);
}
