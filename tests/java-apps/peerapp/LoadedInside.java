package peerapp;

/** Loaded by an agent's transformer while it transforms peerapp.Trigger. */
public class LoadedInside {
}
