// Texts for screen readers go through two live regions that exist from the page's start:
// a region created together with its text is not announced by many readers.
import { createContext } from 'preact';

export type Politeness = 'polite' | 'assertive';

// A reader announces what is added to the region: emptying it first lets the same text be
// announced again, and the pause lets the reader see the empty region.
const REFILL_DELAY_MS = 100;

export class Announcer {
  private regions: Partial<Record<Politeness, HTMLElement>> = {};
  private timers: Partial<Record<Politeness, number>> = {};

  attach(politeness: Politeness, region: HTMLElement | null): void {
    if (region) this.regions[politeness] = region;
    else delete this.regions[politeness];
  }

  /** Announces the text once; a later text in the same region replaces a pending one. */
  say(text: string, politeness: Politeness = 'polite'): void {
    const region = this.regions[politeness];
    if (!region || !text) return;
    window.clearTimeout(this.timers[politeness]);
    region.replaceChildren();
    this.timers[politeness] = window.setTimeout(() => {
      // A paragraph of its own: some engines tell readers of an added child of a live
      // region, not of a change of its own text.
      const line = document.createElement('p');
      line.textContent = text;
      region.replaceChildren(line);
    }, REFILL_DELAY_MS);
  }
}

export const AnnouncerContext = createContext<Announcer>(new Announcer());
