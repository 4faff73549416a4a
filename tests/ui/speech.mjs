// What the page's live regions said, in order: an init script records every change of
// their text (the empty text included, as the page clears a region before refilling it).

export function recordAnnouncements() {
  window.__announced = [];
  const last = new Map();
  new MutationObserver((mutations) => {
    for (const m of mutations) {
      const node = m.target.nodeType === Node.ELEMENT_NODE ? m.target : m.target.parentElement;
      const region = node?.closest('[aria-live]');
      if (!region) continue;
      const text = region.textContent;
      if (last.get(region.id) === text) continue;
      last.set(region.id, text);
      window.__announced.push({ region: region.getAttribute('aria-live'), text, at: performance.now() });
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// The non-empty texts a region said so far ('polite', 'assertive', or both when omitted).
export const spoken = (page, region) =>
  page.evaluate(
    (r) => window.__announced.filter((a) => a.text && (!r || a.region === r)).map((a) => a.text),
    region,
  );

// Waits until the region has said `count` non-empty texts; returns them.
export async function waitSpoken(page, region, count) {
  await page.waitForFunction(
    ([r, n]) => window.__announced.filter((a) => a.text && a.region === r).length >= n,
    [region, count],
    { timeout: 5000 },
  );
  return spoken(page, region);
}

// Waits until the region's latest non-empty text is `text`.
export async function waitSaid(page, region, text) {
  try {
    await page.waitForFunction(
      ([r, t]) => window.__announced.filter((a) => a.text && a.region === r).at(-1)?.text === t,
      [region, text],
      { timeout: 5000 },
    );
  } catch (err) {
    throw new Error(`the ${region} region did not say ${JSON.stringify(text)}; it said ${JSON.stringify(await spoken(page, region))}`);
  }
}
