// The hub's temperature unit: every temperature the hub words is in it (°F once the
// hub is set to F), and so is every temperature the page shows and accepts. The
// temperature history (/api/temps) is kept in °C and shown in the hub's unit.
import { Status } from "./state.js";

export const Fahrenheit = () => {
  const s = Status();
  return !!(s && s.system && s.system.CORF === "F");
};

// "°F" or "°C".
export const UnitLabel = () => (Fahrenheit() ? "°F" : "°C");

// A target's limits and step in the hub's unit: 5 to 35 °C by halves, 41 to 95 °F by ones.
export const TargetLimits = () =>
  Fahrenheit() ? { min: 41, max: 95, step: 1 } : { min: 5, max: 35, step: 0.5 };

// A °C value in the hub's unit (tenths).
export const FromCelsius = (c) =>
  Fahrenheit() && Number.isFinite(c) ? Math.round((c * 1.8 + 32) * 10) / 10 : c;

// A limit given in °C in the hub's unit, rounded inwards to a whole degree in °F.
export const LimitFromCelsius = (c, up) => (Fahrenheit() ? (up ? Math.floor : Math.ceil)(c * 1.8 + 32) : c);
