// The imitation's own page script: a composer with a rich-text editor that keeps its text from
// input events (as framework editors do), an upload list, a generate button, a "generating"
// sign and a list of result videos. It tells its server what it was fed.
(() => {
  const mode = document.body.dataset.mode;
  const generationMs = Number(document.body.dataset.generationMs);
  // Held results appear only once the test releases them (a generation that takes its time).
  const hold = document.body.dataset.hold === '1';
  const session = Math.random().toString(16).slice(2);
  const app = document.getElementById('app');
  let text = '';
  let busy = 0;

  const post = (path, body, headers = { 'Content-Type': 'application/json' }) =>
    fetch(path, { method: 'POST', headers: { ...headers, 'X-Session': session }, body }).then((r) => r.json());
  const el = (tag, attrs = {}, children = []) => {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v);
    }
    for (const child of children) node.appendChild(child);
    return node;
  };

  function render() {
    app.textContent = '';
    if (mode === 'logged_out') {
      document.querySelector('header').appendChild(el('button', { 'data-testid': 'login_button', text: '登录' }));
      document.body.appendChild(
        el('div', { class: 'login-modal', 'data-testid': 'login_modal' }, [el('div', { text: '登录后即可生成视频' })]),
      );
    }
    // "renamed": the site's new page names the editor and the send button differently.
    const renamed = mode === 'renamed';
    const editor = el('div', { 'data-testid': renamed ? 'prompt_box_v2' : 'chat_input_input', contenteditable: 'plaintext-only', role: 'textbox' });
    const list = el('div', { class: 'attachments' });
    const input = el('input', { type: 'file', 'data-testid': 'upload_file_input', multiple: '', hidden: '', accept: 'image/*,audio/*' });
    const send = el('button', { 'data-testid': renamed ? 'submit_video_v2' : 'chat_input_send_button', disabled: '', text: '生成视频' });
    const actions = el('div', { class: 'actions' }, [el('label', { class: 'upload-label', text: '＋ 参考图 / 音频' }, [input])]);
    if (mode !== 'no_generate') actions.appendChild(send);
    const results = el('div', { 'data-testid': 'video_result_list' });
    app.appendChild(el('section', { class: 'composer' }, [editor, list, actions]));
    app.appendChild(results);

    const refresh = () => {
      if (text.trim() && busy === 0) send.removeAttribute('disabled');
      else send.setAttribute('disabled', '');
    };
    editor.addEventListener('input', () => {
      text = editor.innerText;
      refresh();
    });
    // Pasted rich text arrives as plain text, like the real editor.
    editor.addEventListener('paste', (event) => {
      event.preventDefault();
      document.execCommand('insertText', false, event.clipboardData.getData('text/plain'));
    });

    input.addEventListener('change', async () => {
      const files = [...input.files];
      input.value = '';
      for (const file of files) {
        const item = el('div', { 'data-testid': 'upload_file_item', 'aria-busy': 'true', text: file.name });
        list.appendChild(item);
        busy += 1;
        refresh();
        await post('/record/upload', await file.arrayBuffer(), {
          'Content-Type': file.type || 'application/octet-stream',
          'X-File-Name': encodeURIComponent(file.name),
        });
        item.setAttribute('aria-busy', 'false');
        busy -= 1;
        refresh();
      }
    });

    send.addEventListener('click', async () => {
      if (send.disabled) return;
      const reply = await post('/record/submit', JSON.stringify({ prompt: text }));
      editor.textContent = '';
      text = '';
      list.textContent = '';
      refresh();
      const sign = el('div', { 'data-testid': 'video_generating', text: '视频生成中，请稍候…' });
      app.insertBefore(sign, results);
      const shown = hold ? released(reply.submission) : new Promise((resolve) => setTimeout(resolve, generationMs));
      shown.then(() => {
        sign.remove();
        for (const video of reply.videos) {
          results.appendChild(
            el('div', { 'data-testid': 'video_result_item', 'data-vid': video.vid }, [
              el('video', { src: video.preview_url, poster: video.poster_url, preload: 'none', muted: '' }),
              el('div', { 'data-testid': 'video_title', text: video.title }),
              el('a', { 'data-testid': 'video_download_no_watermark', href: video.url, text: '无水印下载' }),
            ]),
          );
        }
        post('/record/shown', JSON.stringify({ submission: reply.submission }));
      });
    });
  }

  async function released(submission) {
    for (;;) {
      const answer = await fetch(`/record/released?submission=${submission}`).then((r) => r.json());
      if (answer.released) return;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }

  // The real page draws its composer a moment after loading.
  setTimeout(render, 300);
})();
