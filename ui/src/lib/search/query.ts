// Queries as the person types: each keystroke restarts a short wait, and only the answer to the
// latest text is shown; an answer that arrives after a newer keystroke is dropped.

export interface QueryAnswer<H> {
  text: string;
  hits: H[] | null;
  error: string | null;
}

export class QueryRunner<H> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Bumped by every keystroke; an answer carries the number it was asked under.
  private generation = 0;

  constructor(
    private readonly search: (text: string) => Promise<H[]>,
    private readonly onAnswer: (answer: QueryAnswer<H>) => void,
    private readonly delayMs = 120,
  ) {}

  // The field now holds `text`. An empty text asks nothing and clears the answer at once.
  type(text: string): void {
    const gen = ++this.generation;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (text.trim() === '') {
      this.onAnswer({ text, hits: null, error: null });
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.ask(text, gen);
    }, this.delayMs);
  }

  // Asks again for the current text at once (after the index changed).
  rerun(text: string): void {
    if (text.trim() === '') return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    void this.ask(text, ++this.generation);
  }

  cancel(): void {
    this.generation++;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async ask(text: string, gen: number): Promise<void> {
    let answer: QueryAnswer<H>;
    try {
      answer = { text, hits: await this.search(text), error: null };
    } catch (e) {
      answer = { text, hits: null, error: e instanceof Error ? e.message : String(e) };
    }
    if (gen === this.generation) this.onAnswer(answer);
  }
}
