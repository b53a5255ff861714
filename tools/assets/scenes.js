// The dashboard's backdrop pictures, painted procedurally on a 2D canvas: warm,
// autumnal interiors (fireplaces, candles, a sleeping dog, a kitchen at dusk).
// Runs inside the browser page of tools/assets/photos.mjs, which calls
// paintScene(name, width, height) and reads the canvas back. Every random choice
// comes from a seeded generator, so a scene is the same picture on every run.
"use strict";

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---------------------------------------------------------------- primitives

function vgrad(ctx, x, y, w, h, stops) {
  const g = ctx.createLinearGradient(0, y, 0, y + h);
  stops.forEach(([o, c]) => g.addColorStop(o, c));
  ctx.fillStyle = g;
  ctx.fillRect(x, y, w, h);
}

function glow(ctx, x, y, r, color, alpha) {
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  const g = ctx.createRadialGradient(x, y, 0, x, y, r);
  g.addColorStop(0, `rgba(${color},${alpha})`);
  g.addColorStop(0.35, `rgba(${color},${alpha * 0.45})`);
  g.addColorStop(1, `rgba(${color},0)`);
  ctx.fillStyle = g;
  ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
  ctx.restore();
}

function shade(ctx, x, y, r, alpha) {
  const g = ctx.createRadialGradient(x, y, 0, x, y, r);
  g.addColorStop(0, `rgba(10,5,2,${alpha})`);
  g.addColorStop(1, "rgba(10,5,2,0)");
  ctx.fillStyle = g;
  ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
}

function rrect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
}

function ellipse(ctx, x, y, rx, ry, rot, fill) {
  ctx.beginPath();
  ctx.ellipse(x, y, rx, ry, rot || 0, 0, Math.PI * 2);
  ctx.fillStyle = fill;
  ctx.fill();
}

// ---------------------------------------------------------------- room parts

function wall(ctx, W, H, top, bottom) {
  vgrad(ctx, 0, 0, W, H, [
    [0, top],
    [1, bottom],
  ]);
}

function wainscot(ctx, W, y, h, color, r) {
  vgrad(ctx, 0, y, W, h, [
    [0, color[0]],
    [1, color[1]],
  ]);
  ctx.fillStyle = "rgba(255,220,170,0.08)";
  ctx.fillRect(0, y, W, 4);
  ctx.strokeStyle = "rgba(0,0,0,0.18)";
  ctx.lineWidth = 3;
  for (let x = 40 + r() * 60; x < W; x += 170 + r() * 30) {
    ctx.strokeRect(x, y + 22, 130, h - 44);
  }
}

function floor(ctx, W, y, H, light, dark, r) {
  vgrad(ctx, 0, y, W, H - y, [
    [0, dark],
    [0.25, light],
    [1, dark],
  ]);
  ctx.strokeStyle = "rgba(0,0,0,0.16)";
  ctx.lineWidth = 2;
  const vx = W / 2;
  for (let i = -14; i <= 14; i++) {
    ctx.beginPath();
    ctx.moveTo(vx + i * 40, y);
    ctx.lineTo(vx + i * 190, H);
    ctx.stroke();
  }
  for (let k = 1; k < 7; k++) {
    const yy = y + (H - y) * Math.pow(k / 7, 1.6);
    ctx.strokeStyle = `rgba(0,0,0,${0.06 + r() * 0.05})`;
    ctx.beginPath();
    ctx.moveTo(0, yy);
    ctx.lineTo(W, yy);
    ctx.stroke();
  }
}

function rug(ctx, x, y, rx, ry, c1, c2) {
  ellipse(ctx, x, y, rx, ry, 0, c1);
  ctx.strokeStyle = c2;
  ctx.lineWidth = 7;
  for (const k of [0.88, 0.7, 0.5]) {
    ctx.beginPath();
    ctx.ellipse(x, y, rx * k, ry * k, 0, 0, Math.PI * 2);
    ctx.stroke();
  }
}

// An outdoor view at dusk: sky, hills and autumn trees, seen through a window.
function autumnView(ctx, x, y, w, h, r, opts = {}) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.clip();
  vgrad(ctx, x, y, w, h, [
    [0, opts.skyTop || "#3b3b5c"],
    [0.45, opts.skyMid || "#c9774a"],
    [0.75, opts.skyLow || "#f2b26b"],
    [1, "#6b4126"],
  ]);
  glow(ctx, x + w * (opts.sun || 0.7), y + h * 0.72, h * 0.55, "255,190,110", 0.55);
  ctx.fillStyle = "#4a3424";
  ctx.beginPath();
  ctx.moveTo(x, y + h * 0.8);
  for (let i = 0; i <= 10; i++)
    ctx.lineTo(x + (w * i) / 10, y + h * (0.74 + 0.06 * Math.sin(i * 1.7 + r() * 2)));
  ctx.lineTo(x + w, y + h);
  ctx.lineTo(x, y + h);
  ctx.fill();
  const colours = ["#d0641e", "#e8962f", "#b8401c", "#f0b341", "#8e3a18", "#c97a28"];
  for (let t = 0; t < (opts.trees || 5); t++) {
    const tx = x + w * (0.05 + r() * 0.9);
    const ty = y + h * (0.45 + r() * 0.2);
    const tr = h * (0.14 + r() * 0.12);
    ctx.fillStyle = "#2a1a10";
    ctx.fillRect(tx - tr * 0.06, ty, tr * 0.12, h);
    for (let b = 0; b < 26; b++) {
      const a = r() * Math.PI * 2;
      const d = r() * tr;
      ellipse(
        ctx,
        tx + Math.cos(a) * d,
        ty + Math.sin(a) * d * 0.8,
        tr * (0.22 + r() * 0.2),
        tr * (0.18 + r() * 0.16),
        0,
        colours[(r() * colours.length) | 0]
      );
    }
  }
  ctx.restore();
}

function windowFrame(ctx, x, y, w, h, cols, rows, frame) {
  ctx.strokeStyle = frame;
  ctx.lineWidth = 16;
  ctx.strokeRect(x, y, w, h);
  ctx.lineWidth = 8;
  for (let i = 1; i < cols; i++) {
    ctx.beginPath();
    ctx.moveTo(x + (w * i) / cols, y);
    ctx.lineTo(x + (w * i) / cols, y + h);
    ctx.stroke();
  }
  for (let j = 1; j < rows; j++) {
    ctx.beginPath();
    ctx.moveTo(x, y + (h * j) / rows);
    ctx.lineTo(x + w, y + (h * j) / rows);
    ctx.stroke();
  }
  vgrad(ctx, x - 24, y + h + 6, w + 48, 22, [
    [0, "#6b4a30"],
    [1, "#3a2517"],
  ]);
}

function curtain(ctx, x, y, w, h, c1, c2) {
  const g = ctx.createLinearGradient(x, 0, x + w, 0);
  for (let i = 0; i <= 6; i++) g.addColorStop(i / 6, i % 2 ? c1 : c2);
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.moveTo(x, y);
  ctx.lineTo(x + w, y);
  ctx.quadraticCurveTo(x + w * 0.75, y + h * 0.6, x + w * 1.05, y + h);
  ctx.lineTo(x - w * 0.05, y + h);
  ctx.closePath();
  ctx.fill();
}

function flames(ctx, cx, base, w, h, r) {
  glow(ctx, cx, base - h * 0.3, w * 2.4, "255,140,40", 0.55);
  const layers = [
    ["rgba(200,60,10,0.85)", 1],
    ["rgba(245,120,25,0.9)", 0.78],
    ["rgba(255,190,70,0.95)", 0.55],
    ["rgba(255,240,190,0.95)", 0.3],
  ];
  for (const [col, k] of layers) {
    for (let i = 0; i < 5; i++) {
      const fx = cx + (r() - 0.5) * w * 0.8 * k;
      const fw = w * (0.22 + r() * 0.16) * k;
      const fh = h * (0.55 + r() * 0.45) * k;
      ctx.fillStyle = col;
      ctx.beginPath();
      ctx.moveTo(fx - fw, base);
      ctx.bezierCurveTo(
        fx - fw,
        base - fh * 0.5,
        fx - fw * 0.1,
        base - fh * 0.6,
        fx + (r() - 0.5) * fw,
        base - fh
      );
      ctx.bezierCurveTo(fx + fw * 0.2, base - fh * 0.55, fx + fw, base - fh * 0.45, fx + fw, base);
      ctx.fill();
    }
  }
}

function logs(ctx, cx, y, w) {
  for (const [dx, dy, rot] of [
    [-0.18, 0, 0.08],
    [0.16, 0.02, -0.1],
    [0, -0.09, 0.02],
  ]) {
    ctx.save();
    ctx.translate(cx + dx * w, y + dy * w);
    ctx.rotate(rot);
    rrect(ctx, -w * 0.36, -w * 0.06, w * 0.72, w * 0.12, w * 0.06);
    ctx.fillStyle = "#3b2416";
    ctx.fill();
    ellipse(ctx, w * 0.36, 0, w * 0.035, w * 0.06, 0, "#a0703f");
    ctx.restore();
  }
}

// A stone fireplace with its fire; returns the mantel shelf's top edge.
function fireplace(ctx, x, y, w, h, r, stone) {
  const s = stone || ["#6d5a4a", "#54443a"];
  vgrad(ctx, x, y, w, h, [
    [0, s[0]],
    [1, s[1]],
  ]);
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.clip();
  for (let row = 0; row < h / 46; row++) {
    for (let col = -1; col < w / 90 + 1; col++) {
      const sx = x + col * 90 + (row % 2) * 45 + r() * 6;
      const sy = y + row * 46 + r() * 4;
      ctx.fillStyle = `rgba(${r() < 0.5 ? "255,230,200" : "0,0,0"},${0.04 + r() * 0.08})`;
      rrect(ctx, sx, sy, 84, 40, 8);
      ctx.fill();
    }
  }
  ctx.restore();
  const ox = x + w * 0.2,
    ow = w * 0.6,
    oy = y + h * 0.38,
    oh = h * 0.62;
  ctx.fillStyle = "#120a06";
  ctx.beginPath();
  ctx.moveTo(ox, y + h);
  ctx.lineTo(ox, oy + ow * 0.25);
  ctx.quadraticCurveTo(ox + ow / 2, oy - ow * 0.08, ox + ow, oy + ow * 0.25);
  ctx.lineTo(ox + ow, y + h);
  ctx.fill();
  glow(ctx, ox + ow / 2, y + h - oh * 0.25, ow * 0.7, "255,120,30", 0.5);
  logs(ctx, ox + ow / 2, y + h - oh * 0.12, ow * 0.55);
  flames(ctx, ox + ow / 2, y + h - oh * 0.14, ow * 0.42, oh * 0.8, r);
  // Hearth and mantel.
  vgrad(ctx, x - 30, y + h, w + 60, 26, [
    [0, "#7a6656"],
    [1, "#3d3028"],
  ]);
  vgrad(ctx, x - 40, y - 30, w + 80, 34, [
    [0, "#7b5234"],
    [1, "#4a2e1c"],
  ]);
  glow(ctx, ox + ow / 2, y + h + 40, w * 0.9, "255,130,40", 0.35);
  return y - 30;
}

function candle(ctx, x, base, h, wdt, colour) {
  vgrad(ctx, x - wdt / 2, base - h, wdt, h, [
    [0, colour || "#f3e3c8"],
    [1, "#b89a78"],
  ]);
  ellipse(ctx, x, base - h, wdt / 2, wdt * 0.12, 0, "#fff1da");
  glow(ctx, x, base - h - wdt * 0.5, wdt * 5, "255,170,70", 0.75);
  ctx.fillStyle = "rgba(255,236,180,1)";
  ctx.beginPath();
  ctx.moveTo(x, base - h - wdt * 0.95);
  ctx.quadraticCurveTo(x + wdt * 0.22, base - h - wdt * 0.3, x, base - h - wdt * 0.08);
  ctx.quadraticCurveTo(x - wdt * 0.22, base - h - wdt * 0.3, x, base - h - wdt * 0.95);
  ctx.fill();
}

function pumpkin(ctx, x, base, rad, colour) {
  const c = colour || "#d9731f";
  for (const k of [-0.55, 0.55, -0.25, 0.25, 0]) {
    const g = ctx.createRadialGradient(
      x + k * rad - rad * 0.2,
      base - rad * 0.9,
      rad * 0.1,
      x + k * rad,
      base - rad * 0.7,
      rad
    );
    g.addColorStop(0, "#f6b25a");
    g.addColorStop(0.6, c);
    g.addColorStop(1, "#6e300c");
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.ellipse(x + k * rad, base - rad * 0.7, rad * 0.55, rad * 0.7, 0, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.strokeStyle = "#4b5a22";
  ctx.lineWidth = rad * 0.14;
  ctx.beginPath();
  ctx.moveTo(x, base - rad * 1.3);
  ctx.quadraticCurveTo(x + rad * 0.1, base - rad * 1.65, x + rad * 0.28, base - rad * 1.7);
  ctx.stroke();
}

function leafGarland(ctx, x0, x1, y, sag, r) {
  const colours = ["#c4481c", "#e08a2a", "#a63a18", "#f0b040", "#7a4a1a"];
  for (let i = 0; i <= 60; i++) {
    const t = i / 60;
    const gx = x0 + (x1 - x0) * t;
    const gy = y + Math.sin(t * Math.PI) * sag;
    ellipse(
      ctx,
      gx + (r() - 0.5) * 14,
      gy + (r() - 0.5) * 12,
      11 + r() * 6,
      6 + r() * 3,
      r() * 3,
      colours[(r() * colours.length) | 0]
    );
  }
}

function fairyLights(ctx, x0, x1, y, sag, n) {
  for (let i = 0; i < n; i++) {
    const t = (i + 0.5) / n;
    const lx = x0 + (x1 - x0) * t;
    const ly = y + Math.sin(t * Math.PI) * sag;
    glow(ctx, lx, ly, 26, "255,200,110", 0.55);
    ellipse(ctx, lx, ly, 3.5, 3.5, 0, "#fff2cc");
  }
}

function sofa(ctx, x, y, w, h, colour, dark, cushions, r) {
  rrect(ctx, x + w * 0.04, y, w * 0.92, h * 0.6, 28);
  ctx.fillStyle = colour;
  ctx.fill();
  rrect(ctx, x + w * 0.06, y + h * 0.45, w * 0.88, h * 0.3, 18);
  ctx.fillStyle = dark;
  ctx.fill();
  for (const ax of [x, x + w - w * 0.1]) {
    rrect(ctx, ax, y + h * 0.25, w * 0.1, h * 0.62, 26);
    ctx.fillStyle = colour;
    ctx.fill();
  }
  vgrad(ctx, x + w * 0.02, y + h * 0.72, w * 0.96, h * 0.2, [
    [0, dark],
    [1, "#1c120c"],
  ]);
  (cushions || []).forEach((c, i, all) => {
    const cx = x + w * (0.18 + (0.64 * i) / Math.max(1, all.length - 1));
    ctx.save();
    ctx.translate(cx, y + h * 0.36);
    ctx.rotate((r() - 0.5) * 0.3);
    rrect(ctx, -w * 0.08, -h * 0.17, w * 0.16, h * 0.32, 22);
    ctx.fillStyle = c;
    ctx.fill();
    ctx.restore();
  });
  shade(ctx, x + w / 2, y + h * 1.02, w * 0.6, 0.35);
}

function armchair(ctx, x, y, w, h, colour, dark, blanket) {
  rrect(ctx, x + w * 0.1, y, w * 0.8, h * 0.65, 40);
  ctx.fillStyle = colour;
  ctx.fill();
  rrect(ctx, x, y + h * 0.3, w * 0.22, h * 0.6, 30);
  ctx.fill();
  rrect(ctx, x + w * 0.78, y + h * 0.3, w * 0.22, h * 0.6, 30);
  ctx.fill();
  rrect(ctx, x + w * 0.18, y + h * 0.55, w * 0.64, h * 0.25, 20);
  ctx.fillStyle = dark;
  ctx.fill();
  if (blanket) {
    ctx.fillStyle = blanket;
    ctx.beginPath();
    ctx.moveTo(x + w * 0.55, y + h * 0.05);
    ctx.quadraticCurveTo(x + w * 0.95, y + h * 0.2, x + w * 0.9, y + h * 0.95);
    ctx.lineTo(x + w * 0.6, y + h * 0.98);
    ctx.quadraticCurveTo(x + w * 0.7, y + h * 0.4, x + w * 0.55, y + h * 0.05);
    ctx.fill();
    ctx.strokeStyle = "rgba(0,0,0,0.15)";
    ctx.lineWidth = 3;
    for (let k = 0.62; k < 0.92; k += 0.06) {
      ctx.beginPath();
      ctx.moveTo(x + w * k, y + h * 0.12);
      ctx.quadraticCurveTo(x + w * (k + 0.08), y + h * 0.5, x + w * (k + 0.02), y + h * 0.95);
      ctx.stroke();
    }
  }
  shade(ctx, x + w / 2, y + h, w * 0.7, 0.35);
}

// A dog asleep, curled up, seen from the side.
function sleepingDog(ctx, x, y, s) {
  const fur = ctx.createLinearGradient(0, y - s * 0.5, 0, y + s * 0.3);
  fur.addColorStop(0, "#d79a55");
  fur.addColorStop(1, "#8a5427");
  shade(ctx, x, y + s * 0.25, s * 1.2, 0.45);
  ellipse(ctx, x, y, s, s * 0.42, 0, fur); // body
  ellipse(ctx, x + s * 0.55, y + s * 0.05, s * 0.42, s * 0.3, -0.2, fur); // haunch
  ctx.fillStyle = "#9a5f2c";
  ctx.beginPath(); // tail wrapped round the front
  ctx.moveTo(x + s * 0.85, y + s * 0.2);
  ctx.quadraticCurveTo(x + s * 0.2, y + s * 0.55, x - s * 0.6, y + s * 0.3);
  ctx.quadraticCurveTo(x + s * 0.1, y + s * 0.38, x + s * 0.8, y + s * 0.1);
  ctx.fill();
  ellipse(ctx, x - s * 0.78, y + s * 0.08, s * 0.36, s * 0.27, 0.15, fur); // head
  ellipse(ctx, x - s * 1.08, y + s * 0.16, s * 0.16, s * 0.12, 0.2, "#c98d4f"); // muzzle
  ellipse(ctx, x - s * 1.2, y + s * 0.12, s * 0.045, s * 0.035, 0, "#2a1a12"); // nose
  ellipse(ctx, x - s * 0.68, y + s * 0.12, s * 0.13, s * 0.25, -0.5, "#7a4620"); // ear
  ctx.strokeStyle = "#4a2a14";
  ctx.lineWidth = s * 0.02;
  ctx.beginPath(); // closed eye
  ctx.arc(x - s * 0.9, y + s * 0.02, s * 0.05, 0.2, Math.PI - 0.2);
  ctx.stroke();
  ellipse(ctx, x - s * 0.55, y + s * 0.36, s * 0.2, s * 0.07, 0, "#b87a40"); // paws
  ellipse(ctx, x - s * 0.25, y + s * 0.39, s * 0.18, s * 0.065, 0, "#a86a34");
}

function floorLamp(ctx, x, floorY, h) {
  ctx.fillStyle = "#2b1d14";
  ctx.fillRect(x - 3, floorY - h, 6, h);
  ellipse(ctx, x, floorY, 40, 8, 0, "#2b1d14");
  glow(ctx, x, floorY - h + 30, 320, "255,180,90", 0.5);
  ctx.fillStyle = "#f2c98e";
  ctx.beginPath();
  ctx.moveTo(x - 42, floorY - h);
  ctx.lineTo(x + 42, floorY - h);
  ctx.lineTo(x + 70, floorY - h + 80);
  ctx.lineTo(x - 70, floorY - h + 80);
  ctx.fill();
  glow(ctx, x, floorY - h + 95, 130, "255,210,140", 0.6);
}

function pendant(ctx, x, y, len, r) {
  ctx.strokeStyle = "#1c120c";
  ctx.lineWidth = 3;
  ctx.beginPath();
  ctx.moveTo(x, 0);
  ctx.lineTo(x, y - len);
  ctx.stroke();
  ctx.fillStyle = "#3a2a1c";
  ctx.beginPath();
  ctx.moveTo(x - 16, y - len);
  ctx.lineTo(x + 16, y - len);
  ctx.lineTo(x + 60, y);
  ctx.lineTo(x - 60, y);
  ctx.fill();
  ellipse(ctx, x, y, 60, 9, 0, "#ffe2a8");
  glow(ctx, x, y + 10, 260, "255,190,100", 0.55);
  glow(ctx, x, y + 4, 60, "255,235,190", 0.8);
}

function books(ctx, x, y, w, h, r) {
  const colours = ["#7a2e1a", "#a0522d", "#5b3a22", "#c8893a", "#3f4a2a", "#8b6a3e", "#6a2222"];
  let bx = x;
  while (bx < x + w - 10) {
    const bw = 12 + r() * 16;
    const bh = h * (0.7 + r() * 0.3);
    ctx.fillStyle = colours[(r() * colours.length) | 0];
    ctx.fillRect(bx, y + h - bh, bw - 2, bh);
    ctx.fillStyle = "rgba(255,220,160,0.18)";
    ctx.fillRect(bx + 3, y + h - bh + 10, bw - 8, 3);
    bx += bw;
  }
}

function mug(ctx, x, base, s, colour) {
  rrect(ctx, x - s / 2, base - s, s, s, s * 0.15);
  ctx.fillStyle = colour;
  ctx.fill();
  ctx.strokeStyle = colour;
  ctx.lineWidth = s * 0.12;
  ctx.beginPath();
  ctx.arc(x + s / 2, base - s / 2, s * 0.22, -1.2, 1.2);
  ctx.stroke();
  ellipse(ctx, x, base - s, s / 2, s * 0.1, 0, "#4a2a16");
  ctx.strokeStyle = "rgba(255,240,220,0.22)";
  ctx.lineWidth = 4;
  for (const dx of [-0.15, 0.12]) {
    ctx.beginPath();
    ctx.moveTo(x + s * dx, base - s * 1.15);
    ctx.bezierCurveTo(
      x + s * (dx + 0.25),
      base - s * 1.5,
      x + s * (dx - 0.25),
      base - s * 1.8,
      x + s * dx,
      base - s * 2.2
    );
    ctx.stroke();
  }
}

function sideTable(ctx, x, topY, w, h, colour) {
  vgrad(ctx, x, topY, w, 16, [
    [0, "#8a5a36"],
    [1, colour],
  ]);
  ctx.fillStyle = colour;
  ctx.fillRect(x + 12, topY + 16, 12, h - 16);
  ctx.fillRect(x + w - 24, topY + 16, 12, h - 16);
  shade(ctx, x + w / 2, topY + h, w * 0.7, 0.3);
}

function vase(ctx, x, base, h, r) {
  const colours = ["#d0641e", "#e8a23a", "#b8401c"];
  ctx.strokeStyle = "#4a2e1a";
  ctx.lineWidth = 3;
  for (let i = 0; i < 7; i++) {
    const a = -Math.PI / 2 + (r() - 0.5) * 1.6;
    const ex = x + Math.cos(a) * h * 1.4,
      ey = base - h + Math.sin(a) * h * 1.3;
    ctx.beginPath();
    ctx.moveTo(x, base - h);
    ctx.quadraticCurveTo(x + (ex - x) * 0.3, ey + h * 0.3, ex, ey);
    ctx.stroke();
    for (let k = 0; k < 8; k++) {
      const t = 0.35 + r() * 0.65;
      ellipse(
        ctx,
        x + (ex - x) * t + (r() - 0.5) * 20,
        base - h + (ey - base + h) * t + (r() - 0.5) * 20,
        10,
        6,
        r() * 3,
        colours[(r() * 3) | 0]
      );
    }
  }
  const g = ctx.createLinearGradient(x - h * 0.3, 0, x + h * 0.3, 0);
  g.addColorStop(0, "#5a3a26");
  g.addColorStop(0.4, "#b98a5e");
  g.addColorStop(1, "#4a2e1e");
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.moveTo(x - h * 0.12, base - h);
  ctx.quadraticCurveTo(x - h * 0.42, base - h * 0.45, x - h * 0.2, base);
  ctx.lineTo(x + h * 0.2, base);
  ctx.quadraticCurveTo(x + h * 0.42, base - h * 0.45, x + h * 0.12, base - h);
  ctx.fill();
}

function frame(ctx, x, y, w, h, r) {
  ctx.fillStyle = "#3d2818";
  ctx.fillRect(x, y, w, h);
  autumnView(ctx, x + 10, y + 10, w - 20, h - 20, r, { trees: 3, skyTop: "#5a4a3a", sun: 0.3 });
  ctx.fillStyle = "rgba(20,10,5,0.25)";
  ctx.fillRect(x + 10, y + 10, w - 20, h - 20);
}

// ---------------------------------------------------------------- finishing

// A soft, photographic finish: bloom on the light, a warm grade, a vignette and
// a slight defocus. No grain: the pictures are stored as PNG and must stay small.
function finish(canvas, ctx, W, H) {
  const copy = document.createElement("canvas");
  copy.width = W;
  copy.height = H;
  const c2 = copy.getContext("2d");
  c2.filter = `blur(${Math.round(H / 40)}px) brightness(0.8)`;
  c2.drawImage(canvas, 0, 0);
  ctx.save();
  ctx.globalCompositeOperation = "screen";
  ctx.globalAlpha = 0.45;
  ctx.drawImage(copy, 0, 0);
  ctx.restore();

  ctx.save();
  ctx.globalCompositeOperation = "soft-light";
  ctx.fillStyle = "rgba(255,150,60,0.35)";
  ctx.fillRect(0, 0, W, H);
  ctx.restore();

  const v = ctx.createRadialGradient(W / 2, H / 2, H * 0.35, W / 2, H / 2, Math.hypot(W, H) * 0.62);
  v.addColorStop(0, "rgba(0,0,0,0)");
  v.addColorStop(1, "rgba(8,4,2,0.62)");
  ctx.fillStyle = v;
  ctx.fillRect(0, 0, W, H);

  c2.filter = "blur(1.6px)";
  c2.clearRect(0, 0, W, H);
  c2.drawImage(canvas, 0, 0);
  ctx.clearRect(0, 0, W, H);
  ctx.drawImage(copy, 0, 0);
}

// ---------------------------------------------------------------- scenes

const SCENES = {
  // Overview: a dog asleep on the rug before a lit fire, an armchair with a throw.
  "Autumn Fireside Retreat with Sleeping Dog-3"(ctx, W, H, r) {
    wall(ctx, W, H, "#3a2418", "#5e3a22");
    wainscot(ctx, W, H * 0.5, H * 0.2, ["#4a2d1b", "#3a2214"], r);
    autumnView(ctx, 120, 150, 300, 330, r, { trees: 4 });
    windowFrame(ctx, 120, 150, 300, 330, 2, 3, "#4a3020");
    curtain(ctx, 60, 120, 90, 480, "#8a3a1a", "#6a2a12");
    curtain(ctx, 400, 120, 90, 480, "#8a3a1a", "#6a2a12");
    floor(ctx, W, H * 0.7, H, "#6a4024", "#2e1a0e", r);
    const shelf = fireplace(ctx, 800, 300, 560, 360, r);
    leafGarland(ctx, 770, 1390, shelf + 6, 40, r);
    candle(ctx, 860, shelf, 70, 22);
    candle(ctx, 900, shelf, 45, 20);
    pumpkin(ctx, 1300, shelf, 34);
    pumpkin(ctx, 1250, shelf, 22, "#e89a3a");
    frame(ctx, 960, 130, 240, 150, r);
    rug(ctx, 1080, 820, 420, 90, "#7a3a1c", "rgba(240,180,110,0.35)");
    sleepingDog(ctx, 1080, 780, 120);
    armchair(ctx, 1430, 470, 260, 330, "#7b3b1e", "#5a2a14", "#c8893a");
    floorLamp(ctx, 620, H * 0.78, 460);
    pumpkin(ctx, 720, H * 0.8, 40);
    pumpkin(ctx, 780, H * 0.82, 26, "#f0b040");
  },

  // Zones: close to the hearth, the fire high, lanterns and a log basket.
  "Autumn Glow by the Fireside"(ctx, W, H, r) {
    wall(ctx, W, H, "#2e1d14", "#4d301d");
    floor(ctx, W, H * 0.78, H, "#5a3520", "#24150c", r);
    const shelf = fireplace(ctx, 520, 200, 760, 520, r, ["#7a5f4a", "#4c3a2e"]);
    fairyLights(ctx, 500, 1300, shelf + 8, 50, 18);
    leafGarland(ctx, 490, 1310, shelf + 2, 30, r);
    for (const [cx, h] of [
      [600, 90],
      [650, 60],
      [1150, 80],
      [1200, 55],
    ])
      candle(ctx, cx, shelf, h, 26);
    pumpkin(ctx, 880, shelf, 30, "#e8a23a");
    pumpkin(ctx, 930, shelf, 22);
    // A log basket and lanterns on the hearth.
    rrect(ctx, 240, 610, 220, 150, 20);
    ctx.fillStyle = "#6b4423";
    ctx.fill();
    logs(ctx, 350, 600, 230);
    for (const lx of [1380, 1480]) {
      rrect(ctx, lx, 640, 70, 110, 10);
      ctx.fillStyle = "#2a1c12";
      ctx.fill();
      candle(ctx, lx + 35, 735, 40, 22);
    }
    pumpkin(ctx, 1560, 790, 60);
    pumpkin(ctx, 180, 820, 44, "#c8601c");
    rug(ctx, 900, 880, 520, 60, "#6a2e16", "rgba(240,180,110,0.3)");
  },

  // Advanced: an armchair and a throw, two steaming mugs, the fire to one side.
  "Autumn Hygge by the Fireside-2"(ctx, W, H, r) {
    wall(ctx, W, H, "#3b2619", "#553520");
    books(ctx, 80, 120, 420, 120, r);
    vgrad(ctx, 60, 240, 460, 18, [
      [0, "#6b4426"],
      [1, "#3e2615"],
    ]);
    books(ctx, 80, 290, 420, 120, r);
    vgrad(ctx, 60, 410, 460, 18, [
      [0, "#6b4426"],
      [1, "#3e2615"],
    ]);
    floor(ctx, W, H * 0.72, H, "#684026", "#2a180d", r);
    const shelf = fireplace(ctx, 1150, 260, 480, 420, r);
    fairyLights(ctx, 1120, 1660, shelf + 10, 36, 12);
    candle(ctx, 1200, shelf, 60, 20);
    armchair(ctx, 560, 420, 380, 420, "#8a4524", "#61301a", "#d9a05a");
    sideTable(ctx, 970, 620, 170, 200, "#4e301c");
    mug(ctx, 1015, 620, 46, "#c6b49a");
    mug(ctx, 1090, 620, 40, "#8a4a2a");
    candle(ctx, 1120, 620, 40, 18);
    rug(ctx, 820, 870, 520, 70, "#5a2a16", "rgba(230,170,100,0.3)");
    pumpkin(ctx, 420, 860, 46);
    vase(ctx, 300, 860, 90, r);
  },

  // Schedules and phone link: candles on the low table, a sofa, dusk outside.
  "Cosy Autumn Candlelit Living Room"(ctx, W, H, r) {
    wall(ctx, W, H, "#35221a", "#573522");
    autumnView(ctx, 430, 120, 680, 420, r, { trees: 6, sun: 0.45 });
    windowFrame(ctx, 430, 120, 680, 420, 3, 2, "#4a3020");
    curtain(ctx, 340, 90, 110, 620, "#7a3418", "#5a2410");
    curtain(ctx, 1090, 90, 110, 620, "#7a3418", "#5a2410");
    floor(ctx, W, H * 0.68, H, "#6a4024", "#2a180d", r);
    sofa(ctx, 300, 520, 940, 300, "#6e3a22", "#52291a", ["#c8893a", "#8e3a18", "#e0b070"], r);
    rug(ctx, 770, 920, 560, 80, "#70361a", "rgba(240,180,110,0.3)");
    vgrad(ctx, 470, 820, 600, 22, [
      [0, "#7a4e2e"],
      [1, "#4a2e1c"],
    ]);
    ctx.fillStyle = "#3a2414";
    ctx.fillRect(500, 842, 16, 90);
    ctx.fillRect(1024, 842, 16, 90);
    for (const [cx, h, w] of [
      [560, 70, 26],
      [610, 110, 30],
      [660, 50, 24],
      [880, 90, 28],
      [930, 60, 24],
      [990, 40, 22],
    ])
      candle(ctx, cx, 820, h, w);
    pumpkin(ctx, 770, 820, 34);
    floorLamp(ctx, 1350, 840, 520);
    vase(ctx, 180, 860, 120, r);
  },

  // Profiles and host: a big window onto autumn trees, shelves, a lamp.
  "Cosy Autumn Living Room Retreat-1"(ctx, W, H, r) {
    wall(ctx, W, H, "#3a2619", "#5a3a24");
    autumnView(ctx, 560, 90, 620, 470, r, { trees: 7, sun: 0.6 });
    windowFrame(ctx, 560, 90, 620, 470, 2, 2, "#5a3a24");
    floor(ctx, W, H * 0.7, H, "#6e4428", "#2a180d", r);
    for (let k = 0; k < 4; k++) {
      books(ctx, 1300, 140 + k * 150, 300, 110, r);
      vgrad(ctx, 1280, 250 + k * 150, 340, 16, [
        [0, "#6b4426"],
        [1, "#3e2615"],
      ]);
    }
    sofa(ctx, 420, 480, 880, 300, "#8a5030", "#653620", ["#d9a05a", "#a0401c", "#f0c080", "#7a3418"], r);
    floorLamp(ctx, 300, 800, 520);
    vase(ctx, 160, 820, 110, r);
    rug(ctx, 860, 880, 560, 70, "#6a3a1e", "rgba(240,190,120,0.3)");
    candle(ctx, 1350, 780, 60, 24);
    pumpkin(ctx, 1450, 800, 44);
    pumpkin(ctx, 1520, 810, 30, "#f0b040");
  },

  // Hub: a rustic kitchen, pendant lights over a wooden counter, dusk outside.
  "Cosy Rustic Autumn Kitchen Glow"(ctx, W, H, r) {
    wall(ctx, W, H, "#3d291c", "#5e4028");
    // Tiles behind the counter.
    ctx.fillStyle = "rgba(255,230,200,0.05)";
    for (let ty = 380; ty < 600; ty += 34)
      for (let tx = (ty / 34) % 2 ? 0 : 34; tx < W; tx += 68) ctx.fillRect(tx, ty, 64, 30);
    autumnView(ctx, 660, 150, 360, 260, r, { trees: 4, sun: 0.5 });
    windowFrame(ctx, 660, 150, 360, 260, 2, 1, "#5a3a24");
    // Upper shelves with jars.
    for (const sx of [120, 1160]) {
      vgrad(ctx, sx, 260, 400, 16, [
        [0, "#7b5234"],
        [1, "#4a2e1c"],
      ]);
      for (let j = 0; j < 6; j++) {
        const jx = sx + 20 + j * 62;
        rrect(ctx, jx, 190, 44, 70, 8);
        ctx.fillStyle = `rgba(${200 + ((r() * 40) | 0)},${140 + ((r() * 60) | 0)},90,0.55)`;
        ctx.fill();
      }
    }
    // Copper pans.
    for (const [px, pr] of [
      [240, 46],
      [340, 38],
      [1300, 44],
      [1400, 36],
    ]) {
      const g = ctx.createRadialGradient(px - pr * 0.3, 360 - pr * 0.3, 4, px, 360, pr);
      g.addColorStop(0, "#f0b080");
      g.addColorStop(1, "#7a3a18");
      ellipse(ctx, px, 360, pr, pr, 0, g);
    }
    // Counter and cabinets.
    vgrad(ctx, 0, 600, W, 40, [
      [0, "#9a6a3e"],
      [1, "#5a3820"],
    ]);
    vgrad(ctx, 0, 640, W, H - 640, [
      [0, "#4a2e1c"],
      [1, "#24150c"],
    ]);
    ctx.strokeStyle = "rgba(0,0,0,0.3)";
    ctx.lineWidth = 4;
    for (let cx = 30; cx < W; cx += 230) ctx.strokeRect(cx, 670, 200, 230);
    ctx.fillStyle = "#c89a5a";
    for (let cx = 30; cx < W; cx += 230) ctx.fillRect(cx + 90, 700, 20, 6);
    for (const px of [520, 840, 1160]) pendant(ctx, px, 170, 40, r);
    // On the counter: a bowl of apples, pumpkins, a loaf, candles.
    ellipse(ctx, 600, 600, 90, 20, 0, "#5a3a22");
    for (let a = 0; a < 7; a++)
      ellipse(ctx, 540 + a * 20, 575 - (a % 2) * 14, 18, 17, 0, a % 3 ? "#b8301c" : "#d9a030");
    pumpkin(ctx, 900, 600, 50);
    pumpkin(ctx, 980, 600, 32, "#e8a23a");
    ellipse(ctx, 1180, 585, 80, 26, 0, "#b07838");
    candle(ctx, 1330, 600, 60, 24);
    candle(ctx, 1380, 600, 40, 22);
    vase(ctx, 300, 600, 90, r);
  },

  // Not used by the page: a living-room wall with a small wall-mounted dashboard.
  "Quilmo Autumn Smart Home Dashboard"(ctx, W, H, r) {
    wall(ctx, W, H, "#38241a", "#573824");
    wainscot(ctx, W, H * 0.56, H * 0.18, ["#4a2d1b", "#3a2214"], r);
    floor(ctx, W, H * 0.74, H, "#6a4024", "#2a180d", r);
    // The wall panel with its glowing screen.
    rrect(ctx, 720, 230, 300, 200, 22);
    ctx.fillStyle = "#1b130e";
    ctx.fill();
    rrect(ctx, 736, 246, 268, 168, 14);
    const sg = ctx.createLinearGradient(736, 246, 1004, 414);
    sg.addColorStop(0, "#3a2416");
    sg.addColorStop(1, "#1e140e");
    ctx.fillStyle = sg;
    ctx.fill();
    glow(ctx, 870, 330, 300, "255,170,80", 0.25);
    ctx.fillStyle = "#f7f0e6";
    ctx.font = "300 64px Georgia, serif";
    ctx.fillText("21°", 760, 340);
    ctx.fillStyle = "#f3b562";
    ctx.beginPath();
    ctx.arc(940, 310, 34, Math.PI * 0.8, Math.PI * 2.2);
    ctx.lineWidth = 8;
    ctx.strokeStyle = "#f3b562";
    ctx.stroke();
    for (let k = 0; k < 4; k++) {
      rrect(ctx, 760 + k * 60, 370, 48, 22, 11);
      ctx.fillStyle = k === 1 ? "#e8963c" : "rgba(255,255,255,0.12)";
      ctx.fill();
    }
    sideTable(ctx, 640, 640, 460, 60, "#5a3820");
    for (const [cx, h] of [
      [700, 70],
      [750, 45],
    ])
      candle(ctx, cx, 640, h, 24);
    pumpkin(ctx, 1000, 640, 40);
    vase(ctx, 860, 640, 100, r);
    sofa(ctx, 1180, 520, 520, 300, "#7a3e22", "#5a2c18", ["#d9a05a", "#a0401c"], r);
    armchair(ctx, 120, 470, 300, 360, "#6e3a20", "#4e2814", "#c8893a");
    floorLamp(ctx, 520, 800, 520);
    rug(ctx, 840, 880, 500, 60, "#70361a", "rgba(240,180,110,0.3)");
  },
};

window.paintScene = function paintScene(name, W, H) {
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext("2d");
  let seed = 7;
  for (const ch of name) seed = (seed * 31 + ch.charCodeAt(0)) >>> 0;
  // Scenes are laid out on a 1677 × 938 stage and scaled to cover the picture.
  const k = Math.max(W / 1677, H / 938);
  ctx.save();
  ctx.translate((W - 1677 * k) / 2, (H - 938 * k) / 2);
  ctx.scale(k, k);
  SCENES[name](ctx, 1677, 938, rng(seed));
  ctx.restore();
  finish(canvas, ctx, W, H);
  return canvas;
};
window.sceneNames = Object.keys(SCENES);
