// Queries as the person types. A keystroke while nothing is being asked asks at once, so the
// hits follow the first letter without a wait; keystrokes that come while an answer is awaited
// are gathered, and the latest text is asked as soon as that answer is in. Only the answer to the
// latest text is shown: one that arrives after a newer keystroke is dropped.

export interface QueryAnswer<H> {
  text: string;
  hits: H[] | null;
  error: string | null;
}

export class QueryRunner<H> {
  // Bumped by every keystroke; an answer carries the number it was asked under.
  private generation = 0;
  private inFlight = false;
  // The text to ask once the answer awaited is in, or null.
  private waiting: { text: string; gen: number } | null = null;

  constructor(
    private readonly search: (text: string) => Promise<H[]>,
    private readonly onAnswer: (answer: QueryAnswer<H>) => void,
  ) {}

  // The field now holds `text`. An empty text asks nothing and clears the answer at once.
  type(text: string): void {
    const gen = ++this.generation;
    this.waiting = null;
    if (text.trim() === '') {
      this.onAnswer({ text, hits: null, error: null });
      return;
    }
    if (this.inFlight) this.waiting = { text, gen };
    else void this.ask(text, gen);
  }

  // Asks again for the current text (after the index or the filters changed).
  rerun(text: string): void {
    if (text.trim() !== '') this.type(text);
  }

  cancel(): void {
    this.generation++;
    this.waiting = null;
  }

  private async ask(text: string, gen: number): Promise<void> {
    this.inFlight = true;
    let answer: QueryAnswer<H>;
    try {
      answer = { text, hits: await this.search(text), error: null };
    } catch (e) {
      answer = { text, hits: null, error: e instanceof Error ? e.message : String(e) };
    }
    this.inFlight = false;
    if (gen === this.generation) this.onAnswer(answer);
    const next = this.waiting;
    this.waiting = null;
    if (next && next.gen === this.generation) void this.ask(next.text, next.gen);
  }
}
