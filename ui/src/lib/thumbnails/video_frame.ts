// A frame of a video, taken in the page: the file is loaded into a hidden <video> (through the
// asset protocol, as a blob), a moment near its start is drawn on a canvas and encoded as JPEG.

// The frame's pixel size: the video's own, scaled down to fit `box` on its longer side.
export function frameSize(videoWidth: number, videoHeight: number, box: number): { width: number; height: number } | null {
  if (!(videoWidth > 0) || !(videoHeight > 0)) return null;
  const scale = Math.min(1, box / Math.max(videoWidth, videoHeight));
  return { width: Math.max(1, Math.round(videoWidth * scale)), height: Math.max(1, Math.round(videoHeight * scale)) };
}

// Where to take the frame: a tenth in, at most 1 s (past a black first frame), at least the start.
export function frameTime(duration: number): number {
  return Number.isFinite(duration) && duration > 0 ? Math.min(1, duration / 10) : 0;
}

export interface LoadedVideo {
  width: number;
  height: number;
  // Draws the frame at the chosen moment and answers it as a JPEG data URL.
  grab(): Promise<string>;
  release(): void;
}

function waitFor(video: HTMLVideoElement, event: string, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      video.removeEventListener(event, ok);
      video.removeEventListener('error', bad);
      signal.removeEventListener('abort', stop);
    };
    const ok = () => {
      done();
      resolve();
    };
    const bad = () => {
      done();
      reject(new Error(video.error?.message || 'The video cannot be read'));
    };
    const stop = () => {
      done();
      reject(new Error('No longer wanted'));
    };
    video.addEventListener(event, ok);
    video.addEventListener('error', bad);
    signal.addEventListener('abort', stop);
  });
}

// Loads the video's header from `url` (a blob address the caller owns); `box` bounds the frame's size.
export async function loadVideo(url: string, box: number, signal: AbortSignal): Promise<LoadedVideo> {
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'metadata';
  video.crossOrigin = 'anonymous';
  video.playsInline = true;
  const release = () => {
    video.removeAttribute('src');
    video.load();
  };
  try {
    const loaded = waitFor(video, 'loadedmetadata', signal);
    video.src = url;
    await loaded;
  } catch (e) {
    release();
    throw e;
  }
  const size = frameSize(video.videoWidth, video.videoHeight, box);
  if (!size) {
    release();
    throw new Error('The video has no picture');
  }
  return {
    ...size,
    release,
    async grab() {
      const seeked = waitFor(video, 'seeked', signal);
      video.currentTime = frameTime(video.duration);
      await seeked;
      if (video.readyState < 2) await waitFor(video, 'loadeddata', signal);
      const canvas = document.createElement('canvas');
      canvas.width = size.width;
      canvas.height = size.height;
      const g = canvas.getContext('2d');
      if (!g) throw new Error('No canvas');
      g.drawImage(video, 0, 0, size.width, size.height);
      return canvas.toDataURL('image/jpeg', 0.85);
    },
  };
}
